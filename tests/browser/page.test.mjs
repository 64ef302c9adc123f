// The browser page against the real executable: headless Chromium as a phone (touch, a
// phone's viewport, a non-secure origin), real input on a private Xvfb, real X clients that
// see what arrives. The tests run in order and share one server: the first pairs the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import {
  XProbe, Tandrel, launchChromium, phone, Fingers, sleep, until, tempDir, rmSync,
  PAGE_HOST, OTHER_HOST,
} from './harness.mjs';

let x, server, browser, dir, url, token;

before(async () => {
  dir = tempDir();
  x = await XProbe.start();
  server = await Tandrel.start(x.display, dir);
  url = `http://${PAGE_HOST}:${server.webPort}/`;
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await x?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// The pointer motion the server makes of the page's "M:" frames: its acceleration curve
// and sub-pixel carry, applied to what the page really sent.
function serverMotion(frames) {
  let rx = 0, ry = 0, mx = 0, my = 0;
  for (const f of frames) {
    const m = /^M:([^:]+):([^:]+)$/.exec(f);
    if (!m) continue;
    const dx = Number(m[1]), dy = Number(m[2]);
    const gain = Math.min(1 + 0.06 * Math.hypot(dx, dy), 3);
    const ax = dx * gain + rx, ay = dy * gain + ry;
    const ix = Math.trunc(ax), iy = Math.trunc(ay);
    rx = ax - ix; ry = ay - iy;
    mx += ix; my += iy;
  }
  return [mx, my];
}

const moves = (sent) => sent.filter((f) => f.startsWith('M:'));
const commands = (sent) => sent.filter((f) => f.startsWith('{')).map((f) => JSON.parse(f));

// A phone that is paired already (the token of the pairing test), on the touchpad.
async function pairedPhone(options = {}) {
  const p = await phone(browser, { token, ...options });
  await p.page.goto(url);
  await p.page.locator('#pad').waitFor({ state: 'visible' });
  await until(() => p.page.locator('#status.on').count(), 5000, 'the page to connect');
  return p;
}

async function padCenter(page) {
  const box = await page.locator('#pad').boundingBox();
  return [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)];
}

function popupOpen() {
  try {
    return execFileSync('xdotool', ['search', '--name', 'Tandrel \u2014 Pair'],
      { env: { ...process.env, DISPLAY: x.display }, stdio: ['ignore', 'pipe', 'ignore'] })
      .toString().trim() !== '';
  } catch (e) {
    return false;
  }
}

test('pairing: the page asks for the code, refuses a wrong one, pairs with the right one', async () => {
  const { context, page, sent } = await phone(browser);
  await page.goto(url);
  await page.locator('#code').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#remote').isVisible(), false);
  // Opening the page asked the computer to show its code.
  await until(() => commands(sent).some((c) => c.type === 'pair_request'), 5000, 'pair_request');
  assert.equal(commands(sent).find((c) => c.type === 'pair_request').device_name, 'Chrome on Android');
  await until(popupOpen, 20000, 'the pairing popup on the X display');

  const wrong = server.code === '000000' ? '111111' : '000000';
  await page.locator('#code').fill(wrong);
  await page.locator('#pair-go').tap();
  await until(async () => /not right/.test(await page.locator('#pair-msg').textContent()), 5000,
    'the wrong-code message');
  await server.waitFor(/pair: bad code from 127\.0\.0\.1 \(failures=1\)/);
  assert.equal(await page.locator('#remote').isVisible(), false);

  await sleep(1100); // the gate's delay after one bad code
  await page.locator('#code').fill(server.code);
  await page.locator('#pair-go').tap();
  await page.locator('#pad').waitFor({ state: 'visible', timeout: 5000 });
  await server.waitFor(/pair: 127\.0\.0\.1 succeeded \(device='Chrome on Android'\)/);
  token = await page.evaluate(() => localStorage.getItem('tandrel.token'));
  assert.match(token, /^[0-9a-f]{32}$/);
  // The state file lists the browser as a paired device with its name.
  const state = JSON.parse(readFileSync(server.stateFile, 'utf8'));
  assert.ok(JSON.stringify(state).includes('Chrome on Android'));
  await until(() => !popupOpen(), 5000, 'the popup to close once the phone paired');
  await context.close();
});

test('a link with the code in its fragment pairs at once and the fragment is dropped', async () => {
  const { context, page } = await phone(browser);
  await page.goto(url + '#code=' + server.code);
  await page.locator('#pad').waitFor({ state: 'visible', timeout: 5000 });
  assert.equal(new URL(page.url()).hash, '');
  assert.match(await page.evaluate(() => localStorage.getItem('tandrel.token')), /^[0-9a-f]{32}$/);
  await context.close();
});

test('a reload authenticates with the stored token, without the code', async () => {
  const { context, page, sent } = await pairedPhone();
  const before = server.count('auth: 127\\.0\\.0\\.1 -> ok');
  await page.reload();
  await page.locator('#pad').waitFor({ state: 'visible' });
  await until(() => server.count('auth: 127\\.0\\.0\\.1 -> ok') > before, 5000, 'a second auth');
  assert.equal(await page.locator('#pair').isVisible(), false);
  const auths = commands(sent).filter((c) => c.type === 'auth');
  assert.ok(auths.length >= 2 && auths.every((c) => c.token === token));
  assert.equal(commands(sent).filter((c) => c.type === 'pair').length, 0);
  await context.close();
});

test('the name the phone pairs under comes from its browser and system', async () => {
  const { context, page } = await phone(browser);
  await page.goto(url);
  const cases = [
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1', 'Safari on iPhone'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) CriOS/124.0.6367.88 Mobile/15E148 Safari/604.1', 'Chrome on iPhone'],
    ['Mozilla/5.0 (iPad; CPU OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) FxiOS/125.0 Mobile/15E148 Safari/605.1.15', 'Firefox on iPad'],
    ['Mozilla/5.0 (Linux; Android 14; SM-S918B) AppleWebKit/537.36 (KHTML, like Gecko) SamsungBrowser/24.0 Chrome/117.0.0.0 Mobile Safari/537.36', 'Samsung Internet on Android'],
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Mobile Safari/537.36 EdgA/124.0.0.0', 'Edge on Android'],
    ['Mozilla/5.0 (Android 14; Mobile; rv:125.0) Gecko/125.0 Firefox/125.0', 'Firefox on Android'],
  ];
  for (const [ua, name] of cases) assert.equal(await page.evaluate((u) => defaultName(u), ua), name);
  await context.close();
});

test('a token the computer no longer knows brings back the code entry', async () => {
  const { context, page } = await phone(browser, { token: 'ab'.repeat(16) });
  await page.goto(url);
  await page.locator('#code').waitFor({ state: 'visible', timeout: 5000 });
  assert.equal(await page.evaluate(() => localStorage.getItem('tandrel.token')), null);
  await context.close();
});

test('a one-finger drag moves the X pointer by the accelerated amounts, at the chosen speed', async () => {
  const cases = [
    { speed: '1', steps: [[3, 0], [3, 1], [12, -4], [25, 10], [1, 1], [-7, 20]] },
    { speed: '2', steps: [[2, 2], [-5, 0], [0.5, 0.5], [0.5, 0.5], [40, -30]] },
  ];
  for (const c of cases) {
    const { context, page, sent, cdp } = await pairedPhone({ settings: { speed: c.speed } });
    await x.ask('warp 600 500');
    const [sx, sy] = await padCenter(page);
    const fingers = new Fingers(cdp);
    await fingers.press(0, sx, sy);
    for (const [dx, dy] of c.steps) await fingers.moveBy(dx, dy);
    await fingers.lift(0);
    await until(() => moves(sent).length >= c.steps.length, 3000, 'the moves');
    // Every touch move went out as one frame, scaled by the speed setting.
    const speed = Number(c.speed);
    assert.equal(moves(sent).length, c.steps.length, c.speed);
    moves(sent).forEach((f, i) => {
      const [, dx, dy] = f.split(':').map(Number);
      assert.ok(Math.abs(dx - c.steps[i][0] * speed) < 0.01 && Math.abs(dy - c.steps[i][1] * speed) < 0.01, f);
    });
    const [mx, my] = serverMotion(sent);
    assert.deepEqual(await x.waitPointer(600 + mx, 500 + my), [600 + mx, 500 + my], c.speed);
    assert.ok(Math.abs(mx) > 20, 'the pointer moved');
    await context.close();
  }
});

test('taps click: one finger left, two fingers right, three fingers middle', async () => {
  const { context, page, cdp } = await pairedPhone();
  const [cx, cy] = await padCenter(page);
  const fingers = new Fingers(cdp);
  const cases = [[1, '1'], [2, '3'], [3, '2']];
  for (const [count, button] of cases) {
    await x.ask('clear');
    await fingers.tap(count, cx - 40, cy);
    assert.deepEqual(await x.events(2), ['bp:' + button, 'br:' + button], count + ' fingers');
  }
  await context.close();
});

test('a two-finger drag turns the wheel, classic or natural', async () => {
  const cases = [
    { natural: '0', move: [0, -12], button: '4' },
    { natural: '1', move: [0, -12], button: '5' },
    { natural: '0', move: [12, 0], button: '7' },
  ];
  for (const c of cases) {
    const { context, page, cdp, sent } = await pairedPhone({ settings: { natural: c.natural } });
    const [cx, cy] = await padCenter(page);
    await x.ask('clear');
    const fingers = new Fingers(cdp);
    await fingers.press(0, cx - 30, cy);
    await fingers.press(1, cx + 30, cy);
    for (let i = 0; i < 8; i++) await fingers.moveBy(...c.move);  // 96 pixels: 4 steps
    await fingers.liftAll();
    const events = await x.events(8);
    const label = JSON.stringify(c);
    assert.deepEqual(events, Array(4).fill(['bp:' + c.button, 'br:' + c.button]).flat(), label);
    assert.equal(moves(sent).length, 0, label);
    assert.ok(!commands(sent).some((m) => m.type === 'click'), label);
    await context.close();
  }
});

test('touch, hold, then drag keeps the left button down until the finger lifts', async () => {
  const { context, page, cdp, sent } = await pairedPhone();
  await x.ask('warp 500 400');
  await x.ask('clear');
  const [cx, cy] = await padCenter(page);
  const fingers = new Fingers(cdp);
  await fingers.press(0, cx, cy);
  await until(async () => (await x.buttonMask()) === 0x100, 3000, 'button 1 held');
  for (let i = 0; i < 5; i++) await fingers.moveBy(10, 0);
  await until(() => moves(sent).length >= 5, 3000, 'the moves');
  const [mx] = serverMotion(sent);
  assert.deepEqual(await x.waitPointer(500 + mx, 400), [500 + mx, 400]);
  assert.equal(await x.buttonMask(), 0x100, 'still held while dragging');
  await fingers.lift(0);
  assert.deepEqual(await x.events(2), ['bp:1', 'br:1']);
  assert.equal(await x.buttonMask(), 0);
  await context.close();
});

test('a phone that drops its connection mid-drag leaves no button held', async () => {
  // The tab killed (its socket goes with it, and the page has no chance to let go itself),
  // or closed.
  const cases = [
    { how: 'is killed', drop: async (p) => p.cdp.send('Page.crash').catch(() => {}), pageSilent: true },
    { how: 'closes the tab', drop: async (p) => p.page.close(), pageSilent: false },
  ];
  for (const c of cases) {
    const p = await pairedPhone();
    const [cx, cy] = await padCenter(p.page);
    const fingers = new Fingers(p.cdp);
    await fingers.press(0, cx, cy);
    await until(async () => (await x.buttonMask()) === 0x100, 3000, 'button 1 held ' + c.how);
    // A crashed tab never answers the call that crashed it.
    await Promise.race([c.drop(p), sleep(1000)]);
    await until(async () => (await x.buttonMask()) === 0, 5000, 'the button released when the phone ' + c.how);
    // The computer let go when the socket closed, not because the page asked.
    if (c.pageSilent) assert.ok(!commands(p.sent).some((m) => m.type === 'mouseup'), c.how);
    await Promise.race([p.context.close().catch(() => {}), sleep(2000)]);
  }
});

test('offline, the page says so plainly and reconnects by itself when the network returns', async () => {
  const p = await pairedPhone();
  const auths = () => commands(p.sent).filter((m) => m.type === 'auth').length;
  const before = auths();
  await p.context.setOffline(true);
  await until(async () => /Not connected/.test(await p.page.locator('#status').textContent()), 5000, 'the offline notice');
  await p.context.setOffline(false);
  await until(() => p.page.locator('#status.on').count(), 10000, 'reconnect once online');
  await until(() => auths() > before, 5000, 'a new auth on the new socket');
  await p.page.locator('#pad').waitFor({ state: 'visible' });
  await p.context.close();
});

test('keys and chords from the key row and the keyboard field', async () => {
  const { context, page, cdp } = await pairedPhone();
  const cases = [
    { taps: ['[data-key="esc"]'], want: ['kp:Escape', 'kr:Escape'] },
    { taps: ['[data-mod="ctrl"]', '[data-mod="shift"]', '[data-key="left"]'],
      want: ['kp:Control_L', 'kp:Shift_L', 'kp:Left', 'kr:Left', 'kr:Shift_L', 'kr:Control_L'] },
    { taps: ['[data-key="tab"]'], want: ['kp:Tab', 'kr:Tab'] },
    { taps: ['[data-key="media_volume_up"]'], want: ['kp:XF86AudioRaiseVolume', 'kr:XF86AudioRaiseVolume'] },
    { taps: ['[data-key="media_play_pause"]'], want: ['kp:XF86AudioPlay', 'kr:XF86AudioPlay'] },
    { taps: ['[data-mod="ctrl"]', '#kbd-btn'], text: 'c',
      want: ['kp:Control_L', 'kp:c', 'kr:c', 'kr:Control_L'] },
  ];
  for (const c of cases) {
    await x.ask('clear');
    for (const sel of c.taps) await page.locator(sel).tap();
    if (c.text) await cdp.send('Input.insertText', { text: c.text });
    assert.deepEqual(await x.events(c.want.length), c.want, JSON.stringify(c.taps));
    if (c.text) await page.locator('#kbd-btn').tap();  // the keyboard closes again
  }
  // A modifier is used for one chord only.
  assert.equal(await page.locator('.mod.on').count(), 0);
  await context.close();
});

test('typed text with IME composition arrives exactly in a GTK text field', async () => {
  const { context, page, cdp, sent } = await pairedPhone();
  await x.ask('text_start');
  try {
    await page.locator('#kbd-btn').tap();
    assert.equal(await page.evaluate(() => document.activeElement.id), 'kbd');
    await cdp.send('Input.insertText', { text: 'Grüße ' });
    // A pinyin input method: the partial text changes, then the choice is committed.
    for (const partial of ['n', 'ni', 'nih', 'niha', 'nihao', '你好']) {
      await cdp.send('Input.imeSetComposition', { text: partial, selectionStart: partial.length, selectionEnd: partial.length });
    }
    await cdp.send('Input.insertText', { text: '你好' });
    const want = 'Grüße 你好';
    const hex = (s) => Buffer.from(s, 'utf8').toString('hex');
    assert.equal(Buffer.from((await x.ask('text_wait ' + hex(want))).split(' ')[1], 'hex').toString(), want);
    // The browser reports the page's frames on its own time, possibly after the field has
    // the text: wait for two, then any partial text sent would stand among them.
    const typed = () => commands(sent).filter((m) => m.type === 'type').map((m) => m.text);
    await until(() => typed().length >= 2, 5000, "the page's type messages");
    assert.deepEqual(typed(), ['Grüße ', '你好'], 'no partial composition text was sent');
    await page.keyboard.press('Backspace');
    // (The field's wait returns at once while the text is longer than the one waited for.)
    const field = async (text) => Buffer.from((await x.ask('text_wait ' + hex(text))).split(' ')[1], 'hex').toString();
    await until(async () => (await field('Grüße 你')) === 'Grüße 你', 5000, 'the backspace in the text field');
  } finally {
    await x.ask('text_stop');
  }
  await context.close();
});

test('renaming the phone on the page renames it on the computer', async () => {
  const { context, page } = await pairedPhone();
  await page.locator('#open-settings').tap();
  await page.locator('#name').fill('Kitchen phone');
  await page.locator('#save-name').tap();
  await until(async () => /Kitchen phone/.test(await page.locator('#name-msg').textContent()), 5000, 'the rename reply');
  const state = readFileSync(server.stateFile, 'utf8');
  assert.ok(state.includes('Kitchen phone'), state);
  assert.equal(await page.evaluate(() => localStorage.getItem('tandrel.name')), 'Kitchen phone');
  await context.close();
});

// Raw HTTP from here: what a browser does not let a page choose (its Host and Origin).
function raw(headers, reqPath = '/') {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: server.webPort, path: reqPath, headers });
    req.on('response', (res) => { res.resume(); resolve(res.statusCode); });
    req.on('upgrade', (res, socket) => { socket.destroy(); resolve(res.statusCode); });
    req.on('error', reject);
    req.end();
  });
}

test('a foreign Host is refused, and so is a WebSocket from another origin', async () => {
  const upgrade = { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
    'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==' };
  const cases = [
    { what: 'the page', headers: { Host: `127.0.0.1:${server.webPort}` }, ok: true },
    { what: 'a rebound name', headers: { Host: `attacker.example:${server.webPort}` }, ok: false },
    { what: 'the socket, same origin', path: '/ws', headers: { ...upgrade, Host: `127.0.0.1:${server.webPort}`, Origin: `http://127.0.0.1:${server.webPort}` }, ok: true },
    { what: 'the socket, other origin', path: '/ws', headers: { ...upgrade, Host: `127.0.0.1:${server.webPort}`, Origin: `http://${OTHER_HOST}:${server.webPort}` }, ok: false },
    { what: 'the socket, no origin', path: '/ws', headers: { ...upgrade, Host: `127.0.0.1:${server.webPort}` }, ok: false },
  ];
  for (const c of cases) {
    const status = await raw(c.headers, c.path);
    if (c.ok) assert.ok(status === 200 || status === 101, c.what + ': ' + status);
    else assert.ok(status >= 400, c.what + ': ' + status);
  }

  // In the browser: a page of another origin tries the computer's socket and fails.
  const other = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html');
    res.end('<!doctype html><title>other</title>');
  });
  await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
  const { context, page } = await phone(browser);
  try {
    await page.goto(`http://${OTHER_HOST}:${other.address().port}/`);
    const outcome = await page.evaluate((target) => new Promise((resolve) => {
      const ws = new WebSocket(target);
      ws.onopen = () => resolve('open');
      ws.onerror = () => resolve('refused');
      setTimeout(() => resolve('timeout'), 5000);
    }), `ws://${PAGE_HOST}:${server.webPort}/ws`);
    assert.equal(outcome, 'refused');
  } finally {
    await context.close();
    other.close();
  }
});

test('the page keeps its content security policy and serves the program\'s own icons', async () => {
  const { context, page } = await phone(browser);
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
  page.on('pageerror', (e) => problems.push(String(e)));
  const response = await page.goto(url);
  assert.match(response.headers()['content-security-policy'], /script-src 'self'/);
  await page.locator('#code').waitFor({ state: 'visible' });
  // No WebCrypto on a LAN address: the page must not need it.
  assert.equal(await page.evaluate(() => window.isSecureContext), false);
  // Fetched by the page itself: the name it is loaded through is known to the browser only.
  const fetchBytes = (file) => page.evaluate(async (u) => [...new Uint8Array(await (await fetch(u)).arrayBuffer())], url + file)
    .then((bytes) => Buffer.from(bytes));
  const manifest = JSON.parse((await fetchBytes('manifest.webmanifest')).toString());
  assert.equal(manifest.start_url, '/');
  const icons = process.env.TANDREL_PAGE_ICONS;
  for (const icon of manifest.icons) {
    const body = await fetchBytes(icon.src);
    assert.equal(body.readUInt32BE(16) + 'x' + body.readUInt32BE(20), icon.sizes, icon.src);
    // The same bytes as the build writes from the program's icon picture now.
    if (icons) assert.ok(body.equals(readFileSync(path.join(icons, icon.src))), icon.src + ' is stale: run scripts/make-page-icons.sh');
  }
  assert.deepEqual(problems, []);
  await context.close();
});

test('portrait and landscape: everything inside the screen, the pad clear of the keys', async () => {
  const shots = process.env.TANDREL_SCREENSHOTS || dir;
  mkdirSync(shots, { recursive: true });
  for (const [name, width, height] of [['portrait', 390, 844], ['landscape', 844, 390]]) {
    const { context, page } = await pairedPhone({ width, height });
    await page.screenshot({ path: path.join(shots, `page-${name}.png`) });
    const layout = await page.evaluate(() => {
      const box = (el) => { const r = el.getBoundingClientRect(); return { l: r.left, t: r.top, r: r.right, b: r.bottom, w: r.width, h: r.height }; };
      const buttons = [...document.querySelectorAll('#remote button, #bar button')].map((el) => ({ id: el.textContent, ...box(el) }));
      return {
        vw: innerWidth, vh: innerHeight, sw: document.documentElement.scrollWidth, sh: document.documentElement.scrollHeight,
        pad: box(document.getElementById('pad')), controls: box(document.getElementById('controls')), buttons,
      };
    });
    const inside = (b) => b.l >= 0 && b.t >= 0 && b.r <= layout.vw + 0.5 && b.b <= layout.vh + 0.5;
    assert.ok(layout.sw <= layout.vw && layout.sh <= layout.vh, name + ': the page scrolls');
    assert.ok(inside(layout.pad) && layout.pad.w > 200 && layout.pad.h > 150, name + ' pad ' + JSON.stringify(layout.pad));
    for (const b of layout.buttons) {
      assert.ok(inside(b), name + ' ' + b.id + ' ' + JSON.stringify(b));
      assert.ok(b.w >= 30 && b.h >= 30, name + ' ' + b.id + ' is too small to tap');
    }
    const overlap = (a, b) => a.l < b.r && b.l < a.r && a.t < b.b && b.t < a.b;
    assert.ok(!overlap(layout.pad, layout.controls), name + ': the pad overlaps the keys');
    for (let i = 0; i < layout.buttons.length; i++) {
      for (let j = i + 1; j < layout.buttons.length; j++) {
        assert.ok(!overlap(layout.buttons[i], layout.buttons[j]), name + ': ' + layout.buttons[i].id + ' overlaps ' + layout.buttons[j].id);
      }
    }
    // A pinch or a drag on the pad neither zooms nor scrolls the page.
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('pad')).touchAction), 'none');
    await context.close();
  }
});

// The console QR code: lines of half blocks, two modules to a character.
function qrModules(log) {
  const lines = log.split('\n');
  const blockLine = (l) => /^[ \u2588\u2580\u2584]+$/.test(l.replace(/\s+$/, '')) && /[\u2588\u2580\u2584]/.test(l);
  let start = lines.findIndex(blockLine);
  if (start < 0) return null;
  const block = [];
  while (start < lines.length && blockLine(lines[start])) block.push([...lines[start++].replace(/\s+$/, '')]);
  const width = Math.max(...block.map((l) => l.length));
  const rows = [];
  for (const l of block) {
    const top = [], bottom = [];
    for (let i = 0; i < width; i++) {
      const ch = l[i] || ' ';
      top.push(ch === '\u2588' || ch === '\u2580');
      bottom.push(ch === '\u2588' || ch === '\u2584');
    }
    rows.push(top, bottom);
  }
  return rows;
}

test('the QR code the server prints decodes to the page address with the code', async () => {
  const rows = qrModules(server.log);
  assert.ok(rows, 'no QR code in the log:\n' + server.log);
  const scale = 6, quiet = 4;
  const decoded = [];
  for (const dark of [true, false]) {
    const w = (rows[0].length + 2 * quiet) * scale, h = (rows.length + 2 * quiet) * scale;
    let pbm = `P1\n${w} ${h}\n`;
    for (let y = 0; y < h; y++) {
      const r = Math.floor(y / scale) - quiet;
      let line = '';
      for (let xx = 0; xx < w; xx++) {
        const c = Math.floor(xx / scale) - quiet;
        const on = r >= 0 && r < rows.length && c >= 0 && c < rows[0].length && rows[r][c];
        line += (on === dark ? '1' : '0');
      }
      pbm += line + '\n';
    }
    const file = path.join(dir, `qr-${dark}.pbm`);
    writeFileSync(file, pbm);
    const png = file.replace(/pbm$/, 'png');
    execFileSync('convert', [file, png]);
    try {
      decoded.push(execFileSync('zbarimg', ['--quiet', '--raw', png], { stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim());
    } catch (e) { /* this polarity does not decode */ }
  }
  assert.ok(decoded.length > 0, 'zbarimg decoded neither polarity');
  const address = new URL(decoded[0]);
  assert.equal(address.protocol, 'http:');
  assert.equal(Number(address.port), server.webPort);
  assert.equal(address.hash, '#code=' + server.code);
  // The address printed beside it, with the code in the fragment.
  assert.equal(decoded[0], server.pageAddress + '#code=' + server.code);
});
