// A project with pages of every component kind, for the harness and the screen tests.

import type { ProjectInfo } from "../src/native";
import type { FakeOptions } from "./fake";

const timeline = {
  type: "timeline",
  version: 4,
  id: "timeline-0a1b2c3d",
  scenes: [
    {
      id: "scene-1",
      title: "Dawn over the harbour",
      script: "Every launch starts before sunrise.",
      duration: 4.5,
      parts: [
        {
          id: "part-1",
          name: "Visuals",
          options: [
            {
              id: "option-1",
              path: "media/dawn.png",
              label: "Warm",
              prompt: "the harbour at dawn, warm light, long shadows",
              model: "picture-model 3",
            },
            { id: "option-2", path: "media/city.png", label: "Cool", prompt: "the city from the pier, blue hour" },
          ],
          selectedOptionId: "option-1",
        },
        {
          id: "part-2",
          name: "Narration",
          options: [{ id: "option-3", path: "media/line1.wav", label: "Take 1" }],
          selectedOptionId: "option-3",
        },
        {
          id: "part-5",
          name: "Music",
          options: [
            { id: "option-6", path: "media/music.mp3", label: "Slow build", model: "music-model" },
            { id: "option-7", path: "media/music-bright.mp3", label: "Bright" },
          ],
          selectedOptionId: "option-6",
        },
      ],
    },
    {
      id: "scene-2",
      title: "The team arrives",
      duration: 6,
      parts: [
        {
          id: "part-3",
          name: "Visuals",
          options: [
            { id: "option-4", path: "media/city.png", label: "Still" },
            { id: "option-8", path: "media/harbour.mp4", label: "Drone shot", model: "video-model" },
          ],
          selectedOptionId: "option-4",
          trimStart: 1.5,
        },
        { id: "part-6", name: "Music", options: [], continues: true },
      ],
    },
    {
      id: "scene-3",
      title: "Countdown",
      duration: 3,
      parts: [
        {
          id: "part-4",
          name: "Visuals",
          options: [{ id: "option-5", path: "media/dusk.png" }],
          selectedOptionId: "option-5",
        },
      ],
    },
    { id: "scene-4", title: "Lift-off", duration: 12.25, parts: [] },
  ],
};

const recording = {
  type: "recording",
  version: 1,
  id: "recording-0f0f0f0f",
  lines: [
    {
      id: "line-1",
      title: "Opening",
      text: "Every launch starts before sunrise.",
      direction: "Quiet, close to the microphone",
      takes: [
        {
          id: "take-1",
          path: "takes/line-1/take-01.wav",
          duration: 2.84,
          recordedAt: "2026-12-26T09:12:03.000Z",
          text: "Every launch starts before sunrise.",
          kept: true,
          peaks: [
            4, 12, 30, 55, 62, 48, 40, 66, 71, 58, 35, 20, 42, 60, 74, 80, 69, 52, 31, 18, 9, 14, 38, 57, 63, 70, 61,
            49, 44, 52, 66, 72, 59, 41, 28, 22, 35, 47, 55, 50, 38, 26, 15, 9, 6, 4, 2, 1,
          ],
        },
      ],
    },
    { id: "line-2", title: "Arrival", text: "The team arrives with coffee and a plan.", takes: [] },
    {
      id: "line-3",
      text: "Ten, nine, eight — the harbour goes quiet.",
      direction: "Slower; let the numbers breathe",
      takes: [],
    },
  ],
  nextLine: 4,
};

export const OVERVIEW = `# Launch film

A thirty-second film for the launch, cut from the harbour footage and the new
voice-over. The agent keeps this page current as the edit moves on.

\`\`\`corvalen
status: Waiting for your pick
needs-you: Choose the opening picture
- Record the intro line on the Voice page
\`\`\`

## The cut so far

\`\`\`corvalen
video: ../Film
  repeat: yes
scenes: ../Film
\`\`\`

The opening should feel *calm*, then build. See [the script](Script.md) and the
[brand guide](https://example.org/brand).

\`\`\`corvalen
gallery: Opening pictures
  chosen: ../media/dawn.png
- ../media/dawn.png | Dawn, warm
- ../media/dusk.png | Dusk
- ../media/city.png | City, cool
- ../media/gone.png | Removed by the agent
spec: Delivery
  Length: 30 s
  Format: 16:9, 1080p
  Music: licensed, see links
upload: Scheduled
  title: Launch film
  title: Thirty seconds at the harbour
  link: https://video.example/watch/launch
  thumbnail: ../media/dawn.png
links: Sources
- Script | Script.md
- Notes | Notes.md
- Brand guide | https://example.org/brand
text: Last render 2 minutes ago
include: Notes.md
\`\`\`
`;

export const OVERVIEW_SEEN = OVERVIEW.replace("thirty-second film for the launch", "short film").replace(
  "- Record the intro line on the Voice page\n",
  "",
);

export const SCRIPT_BEFORE = `# Script

1. Every launch starts before sunrise.
2. The team arrives with coffee and a plan.
3. Ten, nine, eight — the harbour goes quiet.
`;
export const SCRIPT_NOW = `# Script

1. Every launch starts long before sunrise.
2. The whole team arrives with a plan.
3. Ten, nine, eight — the harbour holds its breath.
4. Lift-off.
`;

function svg(label: string, a: string, b: string): string {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="640" height="400"><defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${a}"/><stop offset="1" stop-color="${b}"/></linearGradient></defs><rect width="640" height="400" fill="url(#g)"/><text x="32" y="360" font-family="sans-serif" font-size="34" fill="#fff" opacity="0.85">${label}</text></svg>`;
}

export const PICTURES: Record<string, string> = {
  "media/dawn.png": svg("dawn", "#f6a04d", "#7b4ea3"),
  "media/dusk.png": svg("dusk", "#2b3a67", "#e86a5b"),
  "media/city.png": svg("city", "#2f7f8f", "#a7d3c9"),
};

export function fixture(): FakeOptions {
  const root = "/home/me/Films/Launch";
  const now = Date.now();
  const projects: ProjectInfo[] = [
    {
      name: "Launch",
      root,
      title: "Launch film",
      status: "Waiting for your pick",
      setUp: true,
      updated: true,
      pinned: true,
      done: false,
      activity: now - 3 * 60_000,
    },
    {
      name: "harbour-doc",
      root: "/home/me/Films/harbour-doc",
      title: "Harbour documentary",
      group: "Client: Port",
      status: "Rough cut",
      setUp: true,
      updated: false,
      pinned: false,
      done: false,
      activity: now - 2 * 3600_000,
    },
    {
      name: "teaser",
      root: "/home/me/Films/teaser",
      group: "Client: Port",
      status: "Exported",
      setUp: true,
      updated: true,
      pinned: false,
      done: false,
      activity: now - 26 * 3600_000,
    },
    {
      name: "recipes",
      root: "/home/me/Films/recipes",
      title: "Recipe shorts",
      status: "Drafting scenes",
      setUp: true,
      updated: false,
      pinned: false,
      done: false,
      activity: now - 4 * 86400_000,
    },
    {
      name: "old-ad",
      root: "/home/me/Films/old-ad",
      title: "Spring ad",
      setUp: true,
      updated: false,
      pinned: false,
      done: true,
      activity: now - 40 * 86400_000,
    },
  ];
  return {
    root,
    projects,
    files: {
      "corvalen/project.json": JSON.stringify({ title: "Launch film", pages: ["Overview.md", "Script.md", "Cut"] }),
      "corvalen/Overview.md": OVERVIEW,
      "corvalen/Script.md": SCRIPT_NOW,
      "corvalen/Notes.md": "Keep the **logo** off the first scene. Music stays under the voice.\n",
      "corvalen/Cut/metadata.json": JSON.stringify({
        ...timeline,
        id: "timeline-11112222",
        scenes: timeline.scenes.slice(0, 2),
      }),
      "corvalen/Voice/metadata.json": JSON.stringify(recording),
      "Film/metadata.json": JSON.stringify(timeline),
      "Exports/Film.mp4": "video",
      "media/dawn.png": "png",
      "media/dusk.png": "png",
      "media/city.png": "png",
      "media/line1.wav": "wav",
      "media/music.mp3": "mp3",
      "media/music-bright.mp3": "mp3",
      "media/harbour.mp4": "mp4",
      "corvalen/Voice/takes/line-1/take-01.wav": "wav",
      "media/brief.txt": "Thirty seconds, calm, then build.\n",
      ".archive/media/old-logo.png": "png",
      ".notes": "hidden\n",
    },
    reviews: { "corvalen/Script.md": SCRIPT_BEFORE },
    seen: {
      "corvalen/Overview.md": OVERVIEW_SEEN,
      "corvalen/Script.md": SCRIPT_BEFORE,
      "corvalen/Notes.md": "Keep the **logo** off the first scene. Music stays under the voice.\n",
    },
    settings: { group_projects: true, show_hidden_files: false, show_archive: true },
  };
}
