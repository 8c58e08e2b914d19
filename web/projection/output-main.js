// web/projection/output-main.js: the projector page's entry module. output.html starts it through link/start.js,
// which names any module of the page that cannot be loaded; by the time this runs, every module has loaded.
//
// Start order:
// 1. `started()`: from here on page errors are the page link's to report.
// 2. The page link: this window's name in the session log ("output"), the label of its error lines, and the
//    page-wide hooks (click ring, page errors, rejected promises).
// 3. The console handle: a read-only handle on the page's modules, for the browser's console and the browser tests
//    only (nothing in the page reads it). It is there before the page starts, so a failed start can be looked into.
//    It names every module of the page, so the browser asks for all of them as soon as it has read this file.
// 4. The projector page itself (projection/output.js): renderer, hub messages, frame loop, heartbeat, watchdogs,
//    full screen. A start that throws is logged as FATAL and turns the page dark red, never black and silent.
import { started } from '../link/start.js';
import * as net from '../link/net.js';
import * as messages from '../link/messages.js';
import * as host from '../link/host.js';
import * as math from './math.js';
import * as proj from './project.js';
import * as frame from './frame.js';
import * as schedule from './schedule.js';
import * as fx from './fx.js';
import * as director from './director.js';
import { Renderer } from './render.js';
import * as masks from './masks.js';
import * as banners from './banners.js';
import * as media from './media.js';
import * as patterns from './patterns.js';
import * as output from './output.js';

started();

net.setWho('output');
net.setErrorLabel('projector window');
net.watchPage();

Object.defineProperty(window, 'Glimmerkin', {
  value: Object.freeze({ net, messages, host, math, proj, frame, schedule, fx, director, Renderer, masks, banners, media,
    patterns, output }),
  enumerable: true,
});

try {
  output.start();
} catch (e) {
  net.log('FATAL projector window did not start: ' + (e && e.stack ? e.stack : e));
  document.body.style.background = '#400';
}
