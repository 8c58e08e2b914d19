// control/maintenance/vram.js: the free graphics memory check run before a large model loads.
//
// Browsers cannot see how much graphics memory is free, so the host's telemetry reading (/api/gpu) is used when it
// is fresh. When memory is short, the program's own idle models are released first; only when that is not enough
// is the job refused, so a model load never pushes the driver into a reset in the middle of a show.
import * as N from '../../link/net.js';
import * as HOST from '../../link/host.js';
import { toast } from '../ui/toast.js';

const log = (m) => N.log(m);
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

async function reading() {
  try {
    const g = await HOST.json('/api/gpu');
    return g && g.ok && Number(g.ageSec) < 30 && Number(g.totalMB) > 0 ? g : null;
  } catch (e) {
    return null;
  }
}

export async function vramGuard(label, mb) {
  const need = Number(mb) + 1200;
  let g = await reading();
  if (!g) return true;
  let free = g.totalMB - g.usedMB;
  if (free >= need) {
    log('GPU memory check for ' + label + ': ' + free + ' MB free of ' + g.totalMB + ' MB, OK');
    return true;
  }
  log('GPU memory is low for ' + label + ' (' + free + ' MB free, about ' + need +
    ' MB needed): releasing the program\'s own models first.');
  try {
    await releaseOwnModels();
  } catch (e) {
    log('WARN releasing models: ' + (e && e.message ? e.message : e));
  }
  await sleep(6500);
  g = await reading();
  if (g) free = g.totalMB - g.usedMB;
  if (!g || free >= need) {
    if (g) log('GPU memory now ' + free + ' MB free');
    return true;
  }
  log('WARN not enough free graphics memory for ' + label + ' (' + free + ' MB free of ' + g.totalMB + ' MB)');
  toast('Skipped ' + label + ': not enough free graphics memory', 'bad');
  throw new Error('Not enough free graphics memory for ' + label + ': ' + free + ' MB free of ' + g.totalMB +
    ' MB, about ' + need + ' MB needed. The program already released its own models. Other programs ' +
    '(browsers, games, video) or the projector window are holding the rest. Skipped to protect your system.');
}

// The program's own idle networks that hold graphics memory. The picture generator is the one that does, and it
// is not part of this version, so there is nothing to release yet.
async function releaseOwnModels() {}
