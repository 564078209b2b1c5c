/*
 * Builds the JavaScript that gives a page window.__CORVALEN__: bridge_script opens a function,
 * defines mediaBase in it and appends a constant body that closes and calls it. In the page,
 * invoke posts a command's name and arguments as one JSON text and settles its promise from the
 * text that comes back. listen files callbacks by event name in a map, and deliver, which the
 * window reaches through __CORVALEN_EVENT__, parses the payload once and hands it to each of them.
 * The rest of the body takes over link clicks, file drops and the src of media elements.
 */
#include "bridge_script.hpp"

#include "corvalen/json.hpp"

namespace corvalen::shell {

namespace {

// Continues after the line that defines mediaBase. Answers come back as one text: "1" and the
// result's JSON, or "0" and the failure text, so the promise rejects with exactly that text.
constexpr std::string_view script_body = R"js(
  "use strict";
  if (window.__CORVALEN__ !== undefined) {
    return;
  }
  const handler = window.webkit.messageHandlers.corvalen;
  const post = handler.postMessage.bind(handler);
  const listeners = new Map();
  // A page being left (a reload, say) takes no more answers: the old page's code would otherwise
  // run on, its window now the new page's, and act there beside the new page's own.
  let left = false;
  window.addEventListener("pagehide", () => {
    left = true;
  });
  window.addEventListener("pageshow", () => {
    left = false;
  });
  const never = new Promise(() => {});

  const invoke = (name, args) => {
    let message;
    try {
      message = JSON.stringify([String(name), args === undefined || args === null ? {} : args]);
    } catch (error) {
      return Promise.reject(String(error));
    }
    return post(message).then((answer) => {
      if (left) {
        return never;
      }
      if (typeof answer !== "string" || answer.length === 0) {
        throw "the window gave no answer";
      }
      if (answer[0] === "1") {
        return JSON.parse(answer.slice(1));
      }
      throw answer.slice(1);
    });
  };

  const listen = (name, callback) => {
    let set = listeners.get(name);
    if (set === undefined) {
      set = new Set();
      listeners.set(name, set);
    }
    const entry = (payload) => callback(payload);
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  };

  const deliver = (name, payload) => {
    const set = listeners.get(name);
    if (set === undefined || set.size === 0) {
      return;
    }
    const value = JSON.parse(payload);
    for (const entry of [...set]) {
      try {
        entry(value);
      } catch (error) {
        console.error(error);
      }
    }
  };

  const convertFileSrc = (path) => "asset://localhost/" + encodeURIComponent(path);

  Object.defineProperty(window, "__CORVALEN__", {
    value: Object.freeze({ platform: "linux", invoke, listen, convertFileSrc }),
  });
  Object.defineProperty(window, "__CORVALEN_EVENT__", { value: deliver });

  // Web, mail and phone links that would open a new window, or are clicked with Ctrl or Shift,
  // go to the desktop's default handler instead.
  const openable = /^(https?|mailto|tel):/i;
  document.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0) {
      return;
    }
    const anchor = event.composedPath().find((node) => node instanceof HTMLAnchorElement);
    if (anchor === undefined || !anchor.href || !openable.test(anchor.href)) {
      return;
    }
    const plainNewWindow = anchor.target === "_blank" && !event.metaKey && !event.altKey;
    if (!plainNewWindow && !event.ctrlKey && !event.shiftKey) {
      return;
    }
    event.preventDefault();
    invoke("opener_open_url", { url: anchor.href }).catch((error) => console.error(error));
  }, true);

  // A file dropped where the page takes no drop must not replace the page; the window sends the
  // dropped paths as the event "files-dropped".
  const refuseFileDrop = (event) => {
    if (event.dataTransfer && Array.from(event.dataTransfer.types).includes("Files")) {
      event.preventDefault();
    }
  };
  window.addEventListener("dragover", refuseFileDrop);
  window.addEventListener("drop", refuseFileDrop);

  // WebKit plays media only from http, https and blob URLs: a media element given a project file
  // reads it from the window's own media server instead, under the same rules.
  if (mediaBase !== "") {
    const assetPrefix = "asset://localhost/";
    const toMedia = (url) => {
      const text = String(url);
      return text.startsWith(assetPrefix) ? mediaBase + text.slice(assetPrefix.length) : text;
    };
    const isMedia = (element) =>
      element instanceof HTMLMediaElement || element instanceof HTMLSourceElement;
    for (const prototype of [HTMLMediaElement.prototype, HTMLSourceElement.prototype]) {
      const src = Object.getOwnPropertyDescriptor(prototype, "src");
      Object.defineProperty(prototype, "src", {
        ...src,
        set(value) {
          src.set.call(this, toMedia(value));
        },
      });
    }
    const setAttribute = Element.prototype.setAttribute;
    Element.prototype.setAttribute = function (name, value) {
      const media = isMedia(this) && String(name).toLowerCase() === "src";
      return setAttribute.call(this, name, media ? toMedia(value) : value);
    };
  }
})();
)js";

}  // namespace

std::string bridge_script(std::string_view media_base) {
  // The function opened here is closed by the last line of script_body, so the two must change
  // together. Inside it, mediaBase does not become a global of the page.
  std::string script = "(() => {\n  const mediaBase = ";
  // Quoting makes the base a string literal, so a quote or backslash in it stays part of the text
  // instead of ending the literal.
  json::append_quoted(script, media_base);
  script += ";";
  // The body has to follow the definition, because it reads mediaBase as it runs. It returns at
  // once where window.__CORVALEN__ exists, so a second run in the same page keeps the first bridge
  // and its base.
  script += script_body;
  return script;
}

}  // namespace corvalen::shell
