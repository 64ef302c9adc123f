// What the browser tests and the browser benchmark share: a private Xvfb with X clients
// (tandrel_x_probe), the real tandrel executable on it, and the system's headless Chromium
// driven by playwright-core as a phone.
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { hostname, tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const need = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(name + ' is not set (the CTest test sets it)');
  return value;
};

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it returns something truthy, or throws after `ms`.
export async function until(probe, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(25);
  }
}

export function tempDir() {
  return mkdtempSync(path.join(tmpdir(), 'tandrel-browser-'));
}

// The X side: one request line, one answer line.
export class XProbe {
  static async start(width = 1280, height = 1024) {
    const probe = new XProbe(width, height);
    const first = await probe.next();
    const match = /^display (:\d+)$/.exec(first);
    if (!match) throw new Error('x probe did not start: ' + first + probe.err);
    probe.display = match[1];
    return probe;
  }

  constructor(width, height) {
    this.child = spawn(need('TANDREL_X_PROBE'), [String(width), String(height)], {
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.err = '';
    this.child.stderr.on('data', (d) => { this.err += d; });
    this.lines = [];
    this.waiters = [];
    this.queue = Promise.resolve();
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      const waiter = this.waiters.shift();
      if (waiter) waiter(line); else this.lines.push(line);
    });
  }

  next() {
    if (this.lines.length) return Promise.resolve(this.lines.shift());
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  // Requests run one at a time, in order.
  ask(line) {
    const answer = this.queue.then(() => {
      this.child.stdin.write(line + '\n');
      return this.next();
    });
    this.queue = answer.catch(() => {});
    return answer.then((reply) => {
      if (reply.startsWith('error ')) throw new Error('x probe: ' + reply);
      return reply;
    });
  }

  async pointer() {
    const [, x, y] = (await this.ask('pointer')).split(' ');
    return [Number(x), Number(y)];
  }
  async waitPointer(x, y) {
    const [, px, py] = (await this.ask(`wait_pointer ${x} ${y}`)).split(' ');
    return [Number(px), Number(py)];
  }
  async buttonMask() {
    return Number((await this.ask('state')).split(' ')[1]) & 0x1f00;
  }
  async events(count) {
    return (await this.ask('events ' + count)).split(' ').slice(1);
  }

  async stop() {
    if (this.child.exitCode !== null) return;
    const ended = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.stdin.end('quit\n');
    await Promise.race([ended, sleep(5000)]);
    if (this.child.exitCode === null) this.child.kill('SIGKILL');
  }
}

// The real executable's headless run on loopback with real input on `display`.
export class Tandrel {
  static async start(display, dir, extra = []) {
    const server = new Tandrel(display, dir, extra);
    const udp = await server.waitFor(/UDP listening on [^:]+:(\d+)/);
    server.udpPort = Number(udp[1]);
    const tcp = await server.waitFor(/TCP listening on [^:]+:(\d+)/);
    server.tcpPort = Number(tcp[1]);
    const web = await server.waitFor(/Browser page: (http:\/\/[^\s/]+:(\d+)\/)/);
    server.pageAddress = web[1];
    server.webPort = Number(web[2]);
    server.code = (await server.waitFor(/PAIRING CODE:\s+(\d{6})/))[1];
    return server;
  }

  constructor(display, dir, extra) {
    this.stateFile = path.join(dir, 'server_state.json');
    const args = ['--headless', '--host', '127.0.0.1', '--udp-port', '0', '--tcp-port', '0',
      '--web-port', '0', '--state-file', this.stateFile, ...extra];
    const env = { ...process.env, DISPLAY: display };
    delete env.WAYLAND_DISPLAY;
    delete env.DBUS_SESSION_BUS_ADDRESS;
    this.child = spawn(need('TANDREL_EXE'), args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.log = '';
    this.watchers = [];
    const take = (d) => {
      this.log += d;
      for (const w of [...this.watchers]) w();
    };
    this.child.stdout.on('data', take);
    this.child.stderr.on('data', take);
  }

  // The first match of `pattern` in the log from `from` on (an offset into it).
  waitFor(pattern, ms = 10000, from = 0) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const match = pattern.exec(this.log.slice(from));
        if (!match) return false;
        this.watchers = this.watchers.filter((w) => w !== check);
        clearTimeout(timer);
        resolve(match);
        return true;
      };
      const timer = setTimeout(() => {
        this.watchers = this.watchers.filter((w) => w !== check);
        reject(new Error('no log line ' + pattern + ' in:\n' + this.log));
      }, ms);
      if (!check()) this.watchers.push(check);
    });
  }

  count(pattern) {
    return (this.log.match(new RegExp(pattern, 'g')) || []).length;
  }

  async stop() {
    if (this.child.exitCode !== null) return;
    const ended = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.kill('SIGINT');
    await Promise.race([ended, sleep(5000)]);
    if (this.child.exitCode === null) this.child.kill('SIGKILL');
  }
}

function chromiumPath() {
  if (process.env.TANDREL_CHROMIUM) return process.env.TANDREL_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('sh', ['-c', 'command -v "$1"', 'sh', name]).toString().trim();
    } catch (e) { /* next */ }
  }
  throw new Error('no chromium on PATH');
}

// The page is loaded through the computer's own name on the local network (<host name>.local,
// which the server accepts as its own), mapped to loopback: a non-secure origin, as a phone
// sees the computer.
export const PAGE_HOST = hostname().toLowerCase().split('.')[0] + '.local';
export const OTHER_HOST = 'elsewhere.test';

export async function launchChromium(extraArgs = []) {
  const require = createRequire(path.join(need('TANDREL_NODE_MODULES'), 'x.js'));
  const { chromium } = require('playwright-core');
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--host-resolver-rules=MAP ${PAGE_HOST} 127.0.0.1, MAP ${OTHER_HOST} 127.0.0.1`];
  args.push(...extraArgs);
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: chromiumPath(), args, headless: true });
}

export const ANDROID_UA = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 ' +
  '(KHTML, like Gecko) Chrome/156.0.0.0 Mobile Safari/537.36';

// A phone: touch, a phone's viewport and user agent; every frame the page sends is recorded.
export async function phone(browser, { width = 390, height = 844, token = null, settings = {} } = {}) {
  const context = await browser.newContext({
    viewport: { width, height }, deviceScaleFactor: 3, isMobile: true, hasTouch: true,
    userAgent: ANDROID_UA,
  });
  const stored = { ...settings };
  if (token) stored.token = token;
  if (Object.keys(stored).length) {
    await context.addInitScript((items) => {
      if (sessionStorage.getItem('seeded')) return;
      sessionStorage.setItem('seeded', '1');
      for (const [k, v] of Object.entries(items)) localStorage.setItem('tandrel.' + k, v);
    }, stored);
  }
  const page = await context.newPage();
  const sent = [];
  page.on('websocket', (socket) => {
    socket.on('framesent', (frame) => sent.push(String(frame.payload)));
  });
  const cdp = await context.newCDPSession(page);
  return { context, page, sent, cdp };
}

// Touch input through the DevTools protocol, one finger changing at a time.
export class Fingers {
  constructor(cdp) {
    this.cdp = cdp;
    this.down = new Map();
  }
  points() {
    return [...this.down].map(([id, [x, y]]) => ({ x, y, id }));
  }
  async press(id, x, y) {
    this.down.set(id, [x, y]);
    await this.cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: this.points() });
  }
  async moveBy(dx, dy) {
    for (const [id, [x, y]] of this.down) this.down.set(id, [x + dx, y + dy]);
    await this.cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: this.points() });
  }
  async lift(id) {
    this.down.delete(id);
    await this.cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: this.points() });
  }
  async liftAll() {
    for (const id of [...this.down.keys()]) await this.lift(id);
  }
  // A tap with `count` fingers side by side around (x, y).
  async tap(count, x, y) {
    for (let i = 0; i < count; i++) await this.press(i, x + 30 * i, y);
    await sleep(30);
    await this.liftAll();
  }
}

export { rmSync };
