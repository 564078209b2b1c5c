// Level bars from 0 to 100: a take's 48 as measured when it was recorded, or a sound's. With a
// progress, the bars already played are drawn apart.
export function Waveform({ peaks, progress }: { peaks: number[]; progress?: number }) {
  const width = Math.max(1, peaks.length) * 3;
  const played = progress === undefined ? -1 : progress * peaks.length;
  return (
    <svg class="waveform" viewBox={`0 0 ${width} 40`} preserveAspectRatio="none" aria-hidden="true">
      {peaks.map((p, i) => {
        const h = Math.max(1, (Math.min(100, p) / 100) * 38);
        return (
          <rect
            key={i}
            x={i * 3}
            y={20 - h / 2}
            width={2}
            height={h}
            rx={1}
            class={i < played ? "played" : undefined}
          />
        );
      })}
    </svg>
  );
}
