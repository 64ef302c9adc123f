// End-to-end pointer latency and delivery rate of the browser page, next to the app's datagram
// path, on a private Xvfb with the real tandrel executable injecting real input.
//
//   node bench/browser_latency.mjs [moves per run, default 1500] [--unlimited-frames]
//
// Needs the variables the browser tests get from CTest (see bench/README.md):
// TANDREL_EXE, TANDREL_X_PROBE, TANDREL_NODE_MODULES.
//
// Browser path: a touch move dispatched in headless Chromium (CDP Input.dispatchTouchEvent)
// -> the page's "M:" frame on its WebSocket -> the server -> XTest -> the MotionNotify read
// by an X client. Datagram path: the same "M:" moves sent as datagrams from this process
// with the session id of a control connection that paired. Each move is 10 units (16 pixels
// after the server's gain of 1.6, nothing carried); the pointer walks a zigzag of 16-pixel
// cells, so the cell an event reports names its move. Times: CLOCK_MONOTONIC in both
// processes (process.hrtime and std::chrono::steady_clock).
import dgram from 'node:dgram';
import net from 'node:net';
import { XProbe, Tandrel, launchChromium, phone, Fingers, sleep, until, tempDir, rmSync, PAGE_HOST }
  from '../tests/browser/harness.mjs';

const MOVES = Number(process.argv.find((a) => /^\d+$/.test(a)) || 1500);
const ROW = 30;                 // moves per row of the zigzag
const START = [100, 60];        // the pointer's first cell on the screen

// The walk: ROW moves right, one down, ROW left, one down, ...
function walk(count) {
  const steps = [];
  for (let i = 0; steps.length < count; i++) {
    const row = Math.floor(i / (ROW + 1));
    const inRow = i % (ROW + 1);
    if (inRow === ROW) steps.push([0, 10]);
    else steps.push([row % 2 === 0 ? 10 : -10, 0]);
  }
  return steps;
}

function positions(steps) {
  let [x, y] = START;
  return steps.map(([dx, dy]) => { x += dx * 1.6; y += dy * 1.6; return [x, y]; });
}

// Matches every move with the first MotionNotify at its cell after it was sent.
function match(sentAt, cells, motion) {
  const latencies = [];
  let j = 0;
  for (let i = 0; i < cells.length; i++) {
    const [cx, cy] = cells[i];
    while (j < motion.length && !(motion[j].x === cx && motion[j].y === cy && motion[j].ns >= sentAt[i])) j++;
    if (j === motion.length) break;
    latencies.push(Number(motion[j].ns - sentAt[i]) / 1e6);
  }
  return latencies;
}

function parseMotion(line) {
  return line.split(' ').slice(1).map((e) => {
    const [ns, x, y] = e.split(':');
    return { ns: BigInt(ns), x: Number(x), y: Number(y) };
  });
}

function summary(name, latencies, sent, seconds, events) {
  const sorted = [...latencies].sort((a, b) => a - b);
  const q = (p) => sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))].toFixed(3) : '-';
  const rate = (events / seconds).toFixed(0);
  console.log(`${name.padEnd(34)} ${String(sent).padStart(6)} ${String(latencies.length).padStart(8)} ` +
    `${q(0.5).padStart(8)} ${q(0.99).padStart(8)} ${sorted.length ? sorted.at(-1).toFixed(3).padStart(8) : '-'} ${rate.padStart(9)}`);
}

// `sentAtPage`, when given, returns the times the page handed each move to its socket
// (steady-clock ns), for a second figure from there.
async function run(name, x, send, rate, begin = async () => {}, end = async () => {}, sentAtPage = null) {
  const steps = walk(MOVES);
  const cells = positions(steps);
  await x.ask(`warp ${START[0]} ${START[1]}`);
  await sleep(100);
  await x.ask('motion_take');
  await begin();
  const sentAt = [];
  const interval = rate ? 1e9 / rate : 0;
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < steps.length; i++) {
    if (interval) {
      const due = t0 + BigInt(Math.round(i * interval));
      while (process.hrtime.bigint() < due) {
        const left = Number(due - process.hrtime.bigint()) / 1e6;
        if (left > 2) await sleep(left - 1.5); else await new Promise((r) => setImmediate(r));
      }
    }
    sentAt.push(process.hrtime.bigint());
    await send(steps[i]);
  }
  const [lx, ly] = cells.at(-1);
  await x.waitPointer(lx, ly);
  await end();
  await sleep(50);
  const motion = parseMotion(await x.ask('motion_take'));
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  const label = name + (rate ? ` @ ${rate}/s` : ' @ max');
  summary(label, match(sentAt, cells, motion), steps.length, seconds, motion.length);
  if (sentAtPage) {
    const fromPage = await sentAtPage();
    if (fromPage.length === steps.length) summary('  from the page\'s send', match(fromPage, cells, motion), steps.length, seconds, motion.length);
    else console.log(`  (the page sent ${fromPage.length} frames for ${steps.length} moves)`);
  }
}

// The page's clock (performance.timeOrigin + now, in ms since the epoch) against this
// process's steady clock: the offset from the round trip with the shortest time.
async function pageClock(page) {
  let best = null;
  for (let i = 0; i < 50; i++) {
    const before = process.hrtime.bigint();
    const pageMs = await page.evaluate(() => performance.timeOrigin + performance.now());
    const after = process.hrtime.bigint();
    const rtt = after - before;
    if (!best || rtt < best.rtt) best = { rtt, offset: (before + after) / 2n - BigInt(Math.round(pageMs * 1e6)) };
  }
  return best;
}

// A control connection that pairs, and the datagram socket that uses its session.
async function datagramPhone(server) {
  const socket = net.connect(server.tcpPort, '127.0.0.1');
  await new Promise((resolve) => socket.once('connect', resolve));
  socket.write(JSON.stringify({ type: 'pair', code: server.code, device_name: 'bench' }) + '\n');
  const reply = await new Promise((resolve) => {
    let buffer = '';
    socket.on('data', (d) => {
      buffer += d;
      if (buffer.includes('\n')) resolve(JSON.parse(buffer.split('\n')[0]));
    });
  });
  const udp = dgram.createSocket('udp4');
  const send = ([dx, dy]) => new Promise((resolve) => udp.send(`M:${reply.udp_session_id}:${dx}:${dy}`, server.udpPort, '127.0.0.1', resolve));
  return { send, close: () => { udp.close(); socket.destroy(); } };
}

const dir = tempDir();
const x = await XProbe.start(1920, 1080);
const server = await Tandrel.start(x.display, dir, ['--no-popup']);
// Headless Chromium paces continuous touch input by its animation frames, which it draws at
// 30 a second unless told not to limit them (a phone draws 60 or 120): both are measured.
const fast = process.argv.includes('--unlimited-frames');
const browser = await launchChromium(fast ? ['--disable-frame-rate-limit', '--disable-gpu-vsync'] : []);
try {
  await x.ask('motion_start');
  const { page, cdp, context } = await phone(browser);
  await context.addInitScript(() => {
    const send = WebSocket.prototype.send;
    window.sentMoves = [];
    WebSocket.prototype.send = function (data) {
      if (typeof data === 'string' && data.startsWith('M:')) window.sentMoves.push(performance.timeOrigin + performance.now());
      return send.call(this, data);
    };
  });
  await page.goto(`http://${PAGE_HOST}:${server.webPort}/#code=${server.code}`);
  await page.locator('#pad').waitFor({ state: 'visible' });
  await until(() => page.locator('#status.on').count(), 5000, 'the page to connect');
  const clock = await pageClock(page);
  console.log(`page clock: offset found within ${(Number(clock.rtt) / 2e6).toFixed(3)} ms`);
  const sentAtPage = async () => (await page.evaluate(() => window.sentMoves.splice(0)))
    .map((ms) => BigInt(Math.round(ms * 1e6)) + clock.offset);
  const fingers = new Fingers(cdp);
  const touch = async ([dx, dy]) => fingers.moveBy(dx, dy);
  const datagrams = await datagramPhone(server);

  console.log(`${MOVES} moves per run, each 10 units = 16 pixels`);
  console.log(`${'path'.padEnd(34)} ${'sent'.padStart(6)} ${'measured'.padStart(8)} ${'p50 ms'.padStart(8)} ${'p99 ms'.padStart(8)} ${'max ms'.padStart(8)} ${'events/s'.padStart(9)}`);
  for (const rate of [60, 120, 240, 0]) {
    await run('browser (touch -> WebSocket)', x, touch, rate,
      async () => { await fingers.press(0, 40, 120); await page.evaluate(() => window.sentMoves.splice(0)); },
      () => fingers.lift(0), sentAtPage);
    await run('app datagrams (UDP)', x, datagrams.send, rate);
  }
  datagrams.close();
} finally {
  await browser.close();
  await server.stop();
  await x.stop();
  rmSync(dir, { recursive: true, force: true });
}
