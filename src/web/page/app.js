// The phone's touchpad and keyboard, served by the computer it drives. One WebSocket to /ws:
// JSON requests (each answered by one JSON reply, in order) and short text frames for the
// pointer ("M:dx:dy") and the scroll wheel ("S:dx:dy").
'use strict';

const TAP_MS = 250;           // a touch shorter than this, that barely moved, is a tap
const TAP_SLOP = 10;          // CSS pixels a tap may wander
const HOLD_MS = 400;          // a still finger held this long presses the button for a drag
const SCROLL_STEP = 24;       // CSS pixels of two-finger travel per wheel step
const BACKED_UP = 4096;       // bytes waiting in the socket above which moves are coalesced
const PING_MS = 10000;
const DEAD_MS = 25000;        // no frame from the computer for this long: reconnect
const BACKOFF_MS = [500, 1000, 2000, 4000, 8000, 15000];

const $ = (id) => document.getElementById(id);

// --- Settings kept on the phone --------------------------------------------------------------

const store = {
  get(key) {
    try { return localStorage.getItem('tandrel.' + key); } catch (e) { return null; }
  },
  set(key, value) {
    try {
      if (value === null) localStorage.removeItem('tandrel.' + key);
      else localStorage.setItem('tandrel.' + key, value);
    } catch (e) { /* storage refused (private mode): the setting lasts for this page only */ }
  },
};

function defaultName(ua) {
  let os = 'this phone';
  if (/iPhone/.test(ua)) os = 'iPhone';
  else if (/iPad/.test(ua) || (/Macintosh/.test(ua) && navigator.maxTouchPoints > 1)) os = 'iPad';
  else if (/Android/.test(ua)) os = 'Android';
  else if (/Windows/.test(ua)) os = 'Windows';
  else if (/Mac OS X|Macintosh/.test(ua)) os = 'Mac';
  else if (/CrOS/.test(ua)) os = 'ChromeOS';
  else if (/Linux/.test(ua)) os = 'Linux';
  let browser = 'Browser';
  if (/EdgA?\/|EdgiOS/.test(ua)) browser = 'Edge';
  else if (/SamsungBrowser/.test(ua)) browser = 'Samsung Internet';
  else if (/OPR\/|OPT\//.test(ua)) browser = 'Opera';
  else if (/Firefox|FxiOS/.test(ua)) browser = 'Firefox';
  else if (/CriOS|Chrome|Chromium/.test(ua)) browser = 'Chrome';
  else if (/Safari/.test(ua)) browser = 'Safari';
  return browser + ' on ' + os;
}

const settings = {
  speed: Number(store.get('speed')) || 1,
  natural: store.get('natural') === '1',
  name: store.get('name') || defaultName(navigator.userAgent),
};

// --- The connection --------------------------------------------------------------------------

let ws = null;
let authed = false;
let pending = [];            // reply handlers, in the order of the requests
let attempt = 0;
let retryTimer = 0;
let pingTimer = 0;
let lastHeard = 0;
let askedForCode = false;
let codeFromLink = null;

function setStatus(text, on) {
  const el = $('status');
  el.textContent = text;
  el.className = on ? 'on' : 'off';
}

function connect() {
  clearTimeout(retryTimer);
  retryTimer = 0;
  if (ws && (ws.readyState === WebSocket.OPEN || ws.readyState === WebSocket.CONNECTING)) return;
  if (navigator.onLine === false) {
    setStatus('Not connected: this phone is offline', false);
    return;
  }
  setStatus('Connecting…', false);
  const socket = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws');
  ws = socket;
  socket.onopen = () => {
    if (ws !== socket) return;
    attempt = 0;
    lastHeard = Date.now();
    setStatus('Connected', true);
    clearInterval(pingTimer);
    pingTimer = setInterval(keepAlive, PING_MS);
    start();
  };
  socket.onmessage = (event) => {
    if (ws !== socket) return;
    lastHeard = Date.now();
    let reply;
    try { reply = JSON.parse(event.data); } catch (e) { return; }
    const handler = pending.shift();
    if (handler) handler(reply);
  };
  socket.onclose = () => {
    if (ws !== socket) return;
    dropped();
  };
  socket.onerror = () => { /* onclose follows */ };
}

function dropped() {
  ws = null;
  authed = false;
  pending = [];
  clearInterval(pingTimer);
  releaseGesture();
  const wait = BACKOFF_MS[Math.min(attempt, BACKOFF_MS.length - 1)];
  attempt += 1;
  setStatus('Not connected — retrying in ' + Math.ceil(wait / 1000) + ' s', false);
  if (document.visibilityState !== 'hidden') retryTimer = setTimeout(connect, wait);
}

function keepAlive() {
  if (!ws || ws.readyState !== WebSocket.OPEN) return;
  if (Date.now() - lastHeard > DEAD_MS) {
    const socket = ws;
    dropped();
    socket.close();
    return;
  }
  request({ type: 'ping' });
}

function request(message, onReply) {
  if (!ws || ws.readyState !== WebSocket.OPEN) return false;
  pending.push(onReply || commandReply);
  ws.send(JSON.stringify(message));
  return true;
}

function commandReply(reply) {
  if (reply.ok) return;
  if (reply.error === 'auth required') needPairing('');
}

// A command for the computer: only once this socket is paired or authenticated.
function command(message) {
  if (authed) request(message);
}

function start() {
  const token = store.get('token');
  if (codeFromLink) {
    const code = codeFromLink;
    codeFromLink = null;
    pair(code);
  } else if (token) {
    request({ type: 'auth', token: token }, (reply) => {
      if (reply.ok) return paired();
      if (reply.code === 'token_rejected') {
        store.set('token', null);
        needPairing('This phone is no longer paired. Type the code the computer shows.');
      } else {
        needPairing(reply.error || 'Could not sign in.');
      }
    });
  } else {
    needPairing('');
  }
}

function paired() {
  authed = true;
  $('pair').hidden = true;
  $('remote').hidden = false;
  setStatus('Connected', true);
}

function needPairing(message) {
  authed = false;
  $('remote').hidden = true;
  $('pair').hidden = false;
  $('pair-msg').textContent = message;
  if (!askedForCode) askForCode();
}

// Makes the computer show its code.
function askForCode() {
  askedForCode = request({ type: 'pair_request', device_name: settings.name });
}

function pair(code) {
  $('pair-msg').textContent = 'Pairing…';
  const sent = request({ type: 'pair', code: code, device_name: settings.name }, (reply) => {
    if (reply.ok && reply.token) {
      store.set('token', reply.token);
      $('code').value = '';
      $('pair-msg').textContent = '';
      return paired();
    }
    let text = 'That code is not right. Check the code on the computer and try again.';
    if (reply.code === 'retry_later') text = 'Too many tries: wait ' + reply.retry_after + ' s, then try again.';
    else if (reply.code === 'locked_out') text = 'Too many wrong codes. Choose "Rotate code" on the computer, then type the new code.';
    else if (reply.error && reply.error !== 'invalid pairing code') text = reply.error;
    needPairing(text);
  });
  if (!sent) $('pair-msg').textContent = 'Not connected to the computer.';
}

// --- Pointer and scroll ----------------------------------------------------------------------

function num(value) {
  return String(Math.round(value * 1000) / 1000);
}

let owedX = 0, owedY = 0;       // moves held back while the socket is backed up
let flushTimer = 0;

function move(dx, dy) {
  if (!authed || !ws) return;
  owedX += dx * settings.speed;
  owedY += dy * settings.speed;
  flushMoves();
}

function flushMoves() {
  if (!authed || !ws || ws.readyState !== WebSocket.OPEN) { owedX = owedY = 0; return; }
  if (owedX === 0 && owedY === 0) return;
  if (ws.bufferedAmount > BACKED_UP) {
    if (!flushTimer) flushTimer = setTimeout(() => { flushTimer = 0; flushMoves(); }, 4);
    return;
  }
  const limit = 4096;
  const x = Math.max(-limit, Math.min(limit, owedX));
  const y = Math.max(-limit, Math.min(limit, owedY));
  owedX -= x;
  owedY -= y;
  ws.send('M:' + num(x) + ':' + num(y));
  if (owedX !== 0 || owedY !== 0) flushMoves();
}

let scrollX = 0, scrollY = 0;

function scroll(dx, dy) {
  if (!authed || !ws || ws.readyState !== WebSocket.OPEN) return;
  // The wheel's steps: positive y is down. Natural scrolling moves the content with the fingers.
  const sign = settings.natural ? -1 : 1;
  scrollX += sign * dx / SCROLL_STEP;
  scrollY += sign * dy / SCROLL_STEP;
  if (Math.abs(scrollX) < 0.05 && Math.abs(scrollY) < 0.05) return;
  ws.send('S:' + num(scrollX) + ':' + num(scrollY));
  scrollX = scrollY = 0;
}

// --- Gestures --------------------------------------------------------------------------------

const touches = new Map();      // identifier -> {x, y}
let gesture = null;             // the gesture from the first finger down to the last one up
let holdTimer = 0;

function centroid() {
  let x = 0, y = 0;
  for (const t of touches.values()) { x += t.x; y += t.y; }
  return { x: x / touches.size, y: y / touches.size };
}

function releaseGesture() {
  clearTimeout(holdTimer);
  holdTimer = 0;
  if (gesture && gesture.held) command({ type: 'mouseup', button: 'left' });
  if (gesture && gesture.held) $('pad').classList.remove('held');
  gesture = null;
  touches.clear();
}

function onTouchStart(event) {
  event.preventDefault();
  for (const t of event.changedTouches) touches.set(t.identifier, { x: t.clientX, y: t.clientY });
  if (!gesture) {
    gesture = { start: event.timeStamp, most: 0, travel: 0, scrolled: false, held: false };
  }
  gesture.most = Math.max(gesture.most, touches.size);
  gesture.center = centroid();
  clearTimeout(holdTimer);
  holdTimer = 0;
  if (touches.size === 1 && gesture.most === 1) {
    holdTimer = setTimeout(() => {
      holdTimer = 0;
      if (gesture && gesture.most === 1 && gesture.travel < TAP_SLOP && touches.size === 1) {
        gesture.held = true;
        $('pad').classList.add('held');
        command({ type: 'mousedown', button: 'left' });
        if (navigator.vibrate) navigator.vibrate(20);
      }
    }, HOLD_MS);
  }
}

function onTouchMove(event) {
  event.preventDefault();
  if (!gesture) return;
  let dx = 0, dy = 0;
  for (const t of event.changedTouches) {
    const last = touches.get(t.identifier);
    if (!last) continue;
    if (touches.size === 1) { dx += t.clientX - last.x; dy += t.clientY - last.y; }
    last.x = t.clientX;
    last.y = t.clientY;
  }
  if (touches.size === 1) {
    if (gesture.most > 1) return;   // the last finger of a scroll or a two-finger tap
    gesture.travel += Math.hypot(dx, dy);
    if (gesture.travel >= TAP_SLOP && holdTimer) { clearTimeout(holdTimer); holdTimer = 0; }
    if (dx !== 0 || dy !== 0) move(dx, dy);
    return;
  }
  const c = centroid();
  const sx = c.x - gesture.center.x, sy = c.y - gesture.center.y;
  gesture.center = c;
  gesture.travel += Math.hypot(sx, sy);
  if (touches.size === 2 && gesture.travel >= TAP_SLOP) {
    gesture.scrolled = true;
    scroll(sx, sy);
  }
}

function onTouchEnd(event) {
  event.preventDefault();
  for (const t of event.changedTouches) touches.delete(t.identifier);
  if (!gesture) return;
  if (touches.size > 0) {
    gesture.center = centroid();
    return;
  }
  const g = gesture;
  const quick = event.timeStamp - g.start < TAP_MS + 100 * (g.most - 1);
  releaseGesture();
  if (g.held || g.scrolled || !quick || g.travel >= TAP_SLOP * g.most) return;
  const button = g.most === 1 ? 'left' : g.most === 2 ? 'right' : 'middle';
  command({ type: 'click', button: button });
}

function onTouchCancel(event) {
  event.preventDefault();
  releaseGesture();
}

// --- Keys and text ---------------------------------------------------------------------------

const mods = new Set();

function setMods() {
  for (const el of document.querySelectorAll('.mod')) el.classList.toggle('on', mods.has(el.dataset.mod));
}

// A key by name or a single character, with the modifiers that are switched on.
function pressKey(key) {
  if (mods.size) {
    command({ type: 'hotkey', keys: [...['ctrl', 'alt', 'cmd', 'shift'].filter((m) => mods.has(m)), key] });
    mods.clear();
    setMods();
  } else {
    command({ type: 'key', key: key });
  }
}

function typeText(text) {
  if (!text) return;
  const chars = [...text];
  if (mods.size && chars.length === 1) return pressKey(text.toLowerCase() === text ? text : text.toLowerCase());
  for (let i = 0; i < chars.length; i += 4096) command({ type: 'type', text: chars.slice(i, i + 4096).join('') });
}

const kbd = $('kbd');
let composing = false;

const NAMED_KEYS = {
  Backspace: 'backspace', Enter: 'enter', Tab: 'tab', Escape: 'esc', Delete: 'delete',
  ArrowLeft: 'left', ArrowRight: 'right', ArrowUp: 'up', ArrowDown: 'down',
  Home: 'home', End: 'end', PageUp: 'pageup', PageDown: 'pagedown',
};

kbd.addEventListener('keydown', (event) => {
  if (composing || event.isComposing) return;
  const name = NAMED_KEYS[event.key];
  if (!name) return;
  event.preventDefault();
  pressKey(name);
});
kbd.addEventListener('compositionstart', () => { composing = true; });
let justComposed = false;      // the input event some browsers send after compositionend
kbd.addEventListener('compositionend', (event) => {
  composing = false;
  justComposed = true;
  setTimeout(() => { justComposed = false; kbd.value = ''; }, 0);
  typeText(event.data);
});
kbd.addEventListener('beforeinput', (event) => {
  if (event.isComposing || composing || event.inputType === 'insertCompositionText') return;
  switch (event.inputType) {
    case 'insertText':
    case 'insertReplacementText':
      typeText(event.data);
      break;
    case 'insertLineBreak':
    case 'insertParagraph':
      pressKey('enter');
      break;
    case 'deleteContentBackward':
      pressKey('backspace');
      break;
    case 'deleteContentForward':
      pressKey('delete');
      break;
    default:
      return;
  }
  event.preventDefault();
});
kbd.addEventListener('input', () => {
  // Text that came without a beforeinput the page could cancel (older browsers).
  if (composing || justComposed || !kbd.value) return;
  typeText(kbd.value);
  kbd.value = '';
});

// --- Wiring ----------------------------------------------------------------------------------

function init() {
  const match = /^#code=(\d{6})$/.exec(location.hash);
  if (location.hash) history.replaceState(null, '', location.pathname + location.search);
  if (match) codeFromLink = match[1];

  const pad = $('pad');
  pad.addEventListener('touchstart', onTouchStart, { passive: false });
  pad.addEventListener('touchmove', onTouchMove, { passive: false });
  pad.addEventListener('touchend', onTouchEnd, { passive: false });
  pad.addEventListener('touchcancel', onTouchCancel, { passive: false });
  pad.addEventListener('contextmenu', (event) => event.preventDefault());
  // Nothing else on the page scrolls or zooms either.
  document.addEventListener('touchmove', (event) => {
    if (event.touches.length > 1 || !event.target.closest('dialog')) event.preventDefault();
  }, { passive: false });
  document.addEventListener('gesturestart', (event) => event.preventDefault());

  for (const el of document.querySelectorAll('[data-key]')) {
    el.addEventListener('click', () => pressKey(el.dataset.key));
  }
  for (const el of document.querySelectorAll('.mod')) {
    el.addEventListener('click', () => {
      const m = el.dataset.mod;
      if (mods.has(m)) mods.delete(m); else mods.add(m);
      setMods();
    });
  }
  // Focus inside the tap's own handler: iOS opens the keyboard only then.
  $('kbd-btn').addEventListener('click', () => {
    if (document.activeElement === kbd) kbd.blur(); else kbd.focus();
  });

  $('pair-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const code = $('code').value.replace(/\D/g, '');
    if (code.length !== 6) {
      $('pair-msg').textContent = 'The code has six digits.';
      return;
    }
    pair(code);
  });
  $('code').addEventListener('input', () => {
    const digits = $('code').value.replace(/\D/g, '').slice(0, 6);
    if (digits !== $('code').value) $('code').value = digits;
  });
  $('show-code').addEventListener('click', askForCode);

  const dialog = $('settings');
  $('open-settings').addEventListener('click', () => {
    $('speed').value = String(settings.speed);
    $('speed-out').textContent = settings.speed.toFixed(1);
    $('natural').checked = settings.natural;
    $('name').value = settings.name;
    $('name-msg').textContent = '';
    dialog.showModal();
  });
  $('speed').addEventListener('input', () => {
    settings.speed = Number($('speed').value);
    $('speed-out').textContent = settings.speed.toFixed(1);
    store.set('speed', String(settings.speed));
  });
  $('natural').addEventListener('change', () => {
    settings.natural = $('natural').checked;
    store.set('natural', settings.natural ? '1' : '0');
  });
  $('save-name').addEventListener('click', () => {
    const name = $('name').value.trim();
    if (!name) return;
    settings.name = name;
    store.set('name', name);
    if (!authed) {
      $('name-msg').textContent = 'Saved; the computer learns it when this phone pairs.';
      return;
    }
    request({ type: 'rename', device_name: name }, (reply) => {
      if (reply.ok) {
        settings.name = reply.device_name || name;
        store.set('name', settings.name);
        $('name').value = settings.name;
        $('name-msg').textContent = 'The computer now calls this phone "' + settings.name + '".';
      } else {
        $('name-msg').textContent = reply.error || 'Could not rename.';
      }
    });
  });
  $('forget').addEventListener('click', () => {
    store.set('token', null);
    dialog.close();
    askedForCode = false;
    if (ws) ws.close();
  });

  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') {
      releaseGesture();
    } else if (!ws) {
      attempt = 0;
      connect();
    } else {
      keepAlive();
    }
  });
  window.addEventListener('online', () => { attempt = 0; connect(); });
  window.addEventListener('offline', () => {
    if (ws) { const socket = ws; dropped(); socket.close(); }
    setStatus('Not connected: this phone is offline', false);
  });
  window.addEventListener('pagehide', releaseGesture);

  connect();
}

init();
