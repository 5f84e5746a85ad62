// SPDX-License-Identifier: LGPL-2.1-or-later
// Plays an FLV file in flv.js inside headless Chromium and checks that it plays
// to its end: time advances, the ended event comes, no error event fires. With
// BARS (a picture of 48-pixel colour bars), prints the colour the browser shows
// in the middle of each bar: "bars: r,g,b r,g,b ...".
// Usage: node play.mjs FILE.flv NODE_MODULES_PARENT [EXPECTED_SECONDS [WIDTHxHEIGHT [BARS]]]
import { createRequire } from 'node:module';
import { readFileSync, existsSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const [file, modulesParent, expectedArg, sizeArg, barsArg] = process.argv.slice(2);
if (!file || !modulesParent) {
  console.error('usage: node play.mjs FILE.flv NODE_MODULES_PARENT [EXPECTED_SECONDS [WIDTHxHEIGHT [BARS]]]');
  process.exit(2);
}
const require = createRequire(path.join(path.resolve(modulesParent), 'package.json'));
const { chromium } = require('playwright-core');
const flvjs = require.resolve('flv.js/dist/flv.min.js');
const expected = expectedArg ? Number(expectedArg) : null;
const [width, height] = sizeArg ? sizeArg.split('x').map(Number) : [0, 0];
const browserPath = process.env.CHROMIUM || ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find(existsSync);
if (!browserPath) {
  console.error('no Chromium found (set CHROMIUM)');
  process.exit(2);
}

// The page reports through window.report; the test reads it once the video ends or fails.
const page = `<!doctype html>
<meta charset="utf-8">
<title>norvane-flv in flv.js</title>
<video id="v" muted playsinline></video>
<script src="/flv.min.js"></script>
<script>
const report = window.report = { supported: flvjs.isSupported(), times: [], ended: false, errors: [], duration: null };
const video = document.getElementById('v');
const bars = ${barsArg === 'BARS'};
video.addEventListener('timeupdate', () => {
  report.times.push(video.currentTime);
  // The middle 16x16 of each 48-pixel bar, averaged, as the browser shows the picture.
  if (bars && !report.bars && video.currentTime > 0.5 && video.videoWidth > 0) {
    const canvas = document.createElement('canvas');
    canvas.width = video.videoWidth;
    canvas.height = video.videoHeight;
    const g = canvas.getContext('2d');
    g.drawImage(video, 0, 0);
    report.bars = [];
    for (let x0 = 16; x0 + 16 <= canvas.width; x0 += 48) {
      const px = g.getImageData(x0, 16, 16, 16).data;
      const sum = [0, 0, 0];
      for (let i = 0; i < px.length; i += 4) for (let c = 0; c < 3; ++c) sum[c] += px[i + c];
      report.bars.push(sum.map(v => Math.round(v / (px.length / 4))).join(','));
    }
  }
  // Once playing, one picture is sampled: the browser's own decoding of our video.
  if (!report.picture && video.currentTime > 1 && video.videoWidth > 0) {
    const canvas = document.createElement('canvas');
    canvas.width = 32;
    canvas.height = 24;
    const g = canvas.getContext('2d');
    g.drawImage(video, 0, 0, canvas.width, canvas.height);
    const px = g.getImageData(0, 0, canvas.width, canvas.height).data;
    let lo = 255, hi = 0;
    for (let i = 0; i < px.length; i += 4) {
      const luma = (px[i] * 299 + px[i + 1] * 587 + px[i + 2] * 114) / 1000;
      lo = Math.min(lo, luma);
      hi = Math.max(hi, luma);
    }
    report.picture = { width: video.videoWidth, height: video.videoHeight, lumaSpread: Math.round(hi - lo) };
  }
});
video.addEventListener('ended', () => { report.ended = true; report.duration = video.duration; report.end = video.currentTime; });
video.addEventListener('error', () => report.errors.push('video error ' + (video.error && video.error.code) + ': ' + (video.error && video.error.message)));
if (report.supported) {
  const player = flvjs.createPlayer({ type: 'flv', url: '/media.flv', isLive: false });
  player.on(flvjs.Events.ERROR, (type, detail, info) => report.errors.push('flv.js ' + type + ' ' + detail + ' ' + JSON.stringify(info)));
  player.attachMediaElement(video);
  player.load();
  video.play().catch(e => report.errors.push('play() refused: ' + e));
}
</script>`;

const media = readFileSync(file);
const script = readFileSync(flvjs);
const server = http.createServer((req, res) => {
  const send = (type, body) => { res.writeHead(200, { 'Content-Type': type, 'Content-Length': body.length }); res.end(body); };
  if (req.url === '/') send('text/html', Buffer.from(page));
  else if (req.url === '/flv.min.js') send('text/javascript', script);
  else if (req.url === '/media.flv') send('video/x-flv', media);
  else if (req.url === '/favicon.ico') { res.writeHead(204); res.end(); }
  else { res.writeHead(404); res.end(); }
});
await new Promise(resolve => server.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${server.address().port}/`;

const failures = [];
let browser;
try {
  browser = await chromium.launch({
    executablePath: browserPath,
    headless: true,
    args: ['--no-sandbox', '--disable-dev-shm-usage', '--autoplay-policy=no-user-gesture-required', '--mute-audio'],
  });
  const tab = await browser.newPage();
  const seen = new Set();
  tab.on('console', m => {
    if (m.type() === 'error' && !seen.has(m.text()) && seen.size < 10) { seen.add(m.text()); console.error('page: ' + m.text()); }
  });
  await tab.goto(url);
  // Real time: the file plays at its own pace, so allow its length several times over.
  const limit = Math.max(20000, (expected || 10) * 5000);
  try {
    await tab.waitForFunction(() => window.report && (window.report.ended || window.report.errors.length > 0 || !window.report.supported),
      null, { timeout: limit, polling: 100 });
  } catch (e) {
    failures.push(`the video did not end within ${limit / 1000} s`);
  }
  const r = await tab.evaluate(() => window.report);
  const distinct = new Set(r.times).size;
  const last = r.times.length ? Math.max(...r.times) : 0;
  console.log(`flv.js supported: ${r.supported}; ${r.times.length} time updates (${distinct} distinct), ` +
    `last time ${last.toFixed(3)} s; ended: ${r.ended}; duration ${r.duration}; errors: ${r.errors.length}`);
  if (!r.supported) failures.push('flv.js reports Media Source Extensions as unsupported');
  for (const e of new Set(r.errors)) failures.push(e);
  if (distinct < 3 || last <= 0) failures.push('the video time did not advance');
  if (!r.ended) failures.push('no ended event');
  console.log('picture: ' + JSON.stringify(r.picture || null));
  if (barsArg === 'BARS') {
    if (r.bars) console.log('bars: ' + r.bars.join(' '));
    else failures.push('the bars were not sampled');
  }
  // The test source's colour bands span most of the luma range; a blank or stuck decoder does not.
  if (!r.picture) failures.push('no picture was shown');
  else {
    if (width && (r.picture.width !== width || r.picture.height !== height))
      failures.push(`the picture is ${r.picture.width}x${r.picture.height}, not ${width}x${height}`);
    if (r.picture.lumaSpread < 64) failures.push(`the picture is nearly flat (luma spread ${r.picture.lumaSpread})`);
  }
  if (expected !== null && r.ended && Math.abs(last - expected) > 0.25)
    failures.push(`playback ended at ${last.toFixed(3)} s, not near ${expected} s`);
} catch (e) {
  failures.push('browser: ' + e.message);
} finally {
  if (browser) await browser.close();
  server.close();
}
for (const f of failures) console.error('FAIL: ' + f);
process.exit(failures.length ? 1 : 0);
