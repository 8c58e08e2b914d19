// Page modules in Node, the way a newly opened window gets them. `loadPage(env, 'link/net.js', ...)` answers fresh
// copies of the named web/ modules and of every web/ module they import (module state such as the page link's
// publishes in flight or a loaded network starts empty, as in a new window), after installing `env` as
// `globalThis.self`: the page modules reach fetch, timers, the console, EventSource and the ONNX runtime through
// `self`, so `env` is the whole browser they see. Modules that keep no state are simply imported.
import { register } from 'node:module';
import { fileURLToPath } from 'node:url';

register('./page-hooks.mjs', import.meta.url);

export const WEB = fileURLToPath(new URL('../../web/', import.meta.url));

let pages = 0;

export async function loadPage(env, ...paths) {
  if (env) globalThis.self = env;
  else delete globalThis.self;
  const tag = 'page=' + (++pages);
  return Promise.all(paths.map((p) => import(new URL('../../web/' + p + '?' + tag, import.meta.url).href)));
}
