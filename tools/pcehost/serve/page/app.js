// The dashboard's script: the node list and screens from the server's WebSocket, drawn
// as cells; the sysop's keys typed into the open node; recordings replayed.
'use strict';

let glyphs = null;        // code page 437 byte -> the character shown
const nodes = new Map();  // id -> {info, rows, cells, cx, cy, cursor, tile, at}
let ws = null;
let openId = null;  // the node shown full size
let alertsAllowed = false;
let audio = null;

const $ = (id) => document.getElementById(id);

// One row of cells (char, attr pairs) as spans of equal attributes; the cursor's cell
// gets a span of its own.
function drawRow(el, cells, y, cursorX) {
  const frag = document.createDocumentFragment();
  let run = '', runAttr = -1, runCur = false;
  const flush = () => {
    if (!run) return;
    const s = document.createElement('span');
    s.className = 'f' + (runAttr & 15) + ' b' + ((runAttr >> 4) & 7) +
        ((runAttr & 0x80) ? ' bl' : '') + (runCur ? ' cur' : '');
    s.textContent = run;
    frag.appendChild(s);
    run = '';
  };
  for (let x = 0; x < 80; x++) {
    const ch = cells[(y * 80 + x) * 2], at = cells[(y * 80 + x) * 2 + 1];
    const cur = x === cursorX;
    if (at !== runAttr || cur || runCur) {
      flush();
      runAttr = at;
      runCur = cur;
    }
    run += glyphs[ch];
  }
  flush();
  el.replaceChildren(frag);
}

function drawScreen(box, n, dirty) {
  while (box.children.length > n.rows) box.lastChild.remove();
  while (box.children.length < n.rows) {
    const r = document.createElement('div');
    r.className = 'row';
    box.appendChild(r);
    dirty.add(box.children.length - 1);
  }
  const big = box.classList.contains('big');
  for (const y of dirty) {
    if (y < n.rows) drawRow(box.children[y], n.cells, y, big && n.cursor && y === n.cy ? n.cx : -1);
  }
}

function fmt(v, unit) { return v === null || v === undefined ? '-' : v + unit; }

function tile(n) {
  if (n.tile) return n.tile;
  const t = document.createElement('div');
  t.className = 'tile';
  t.innerHTML = '<div class="info"><span class="k">node</span><span class="v-node"></span>' +
      '<span class="k">caller</span><span class="v-caller"></span>' +
      '<span class="k">doing</span><span class="v-doing"></span>' +
      '<span class="k">left</span><span class="v-left"></span>' +
      '<span class="k">idle</span><span class="v-idle"></span>' +
      '<span class="k">viewers</span><span class="v-viewers"></span>' +
      '<span class="k"></span><span class="badge">PAGING</span></div><div class="screen"></div>';
  t.addEventListener('click', () => openNode(n.id));
  n.tile = t;
  return t;
}

function showInfo(n) {
  const t = tile(n), i = n.info;
  if (!i) return;
  t.dataset.node = i.node;
  t.dataset.id = n.id;
  t.querySelector('.v-node').textContent = i.node + (nodesInDirs() > 1 ? ' (' + i.dir + ')' : '');
  t.querySelector('.v-caller').textContent = i.caller || '(local)';
  t.querySelector('.v-doing').textContent = i.doing + (i.shell ? ' (shell)' : '');
  t.querySelector('.v-left').textContent = fmt(i.left, ' min');
  const idle = i.idle === null ? null : i.idle + Math.floor((Date.now() - n.at) / 1000);
  t.querySelector('.v-idle').textContent = fmt(idle, ' s');
  t.querySelector('.v-viewers').textContent = String(i.viewers ?? '-');
  if (openId === n.id)
    $('full-title').textContent =
        'Node ' + i.node + ': ' + (i.caller || '(local)') + ', ' + i.doing;
}

function nodesInDirs() {
  const dirs = new Set();
  for (const n of nodes.values())
    if (n.info) dirs.add(n.info.dir);
  return dirs.size;
}

function node(id) {
  let n = nodes.get(id);
  if (!n) {
    n = {
      id,
      info: null,
      rows: 25,
      cells: new Uint8Array(50 * 80 * 2),
      cx: 0,
      cy: 0,
      cursor: true,
      tile: null,
      at: Date.now()
    };
    for (let i = 1; i < n.cells.length; i += 2) n.cells[i] = 7;
    nodes.set(id, n);
  }
  return n;
}

function placeTiles() {
  const grid = $('grid');
  const shown = [...nodes.values()]
                    .filter((n) => n.info)
                    .sort((a, b) => a.info.node - b.info.node || a.id - b.id);
  grid.replaceChildren(...shown.map(tile));
  $('empty').hidden = shown.length > 0;
  for (const n of shown) {
    showInfo(n);
    drawScreen(n.tile.querySelector('.screen'), n, new Set([...Array(n.rows).keys()]));
  }
}

function onList(list) {
  const ids = new Set(list.map((i) => i.id));
  // A node not listed yet (its screen came before its first status) is kept.
  for (const [id, n] of [...nodes])
    if (!ids.has(id) && n.info) dropNode(id);
  for (const i of list) {
    const n = node(i.id);
    n.info = i;
    n.at = Date.now();
  }
  placeTiles();
}

function dropNode(id) {
  const n = nodes.get(id);
  if (!n) return;
  if (n.tile) n.tile.remove();
  nodes.delete(id);
  if (openId === id) closeNode();
  setTimeout(listAllRecordings, 500);
  $('empty').hidden = [...nodes.values()].some((m) => m.info);
}

// A shell has the door's terminal: its output is read by the page's own VT reader and
// shown in place of the screen until the door takes the terminal back.
function onShell(n, on) {
  n.vt = on ? new Vt(80, 25) : null;
  n.dec = on ? new TextDecoder() : null;
  if (on) drawShell(n);
}

function drawShell(n) {
  if (n.tile) drawVt(n.tile.querySelector('.screen'), n.vt, false);
  if (openId === n.id) drawVt($('full-screen'), n.vt, true);
}

function onScreen(n, d) {
  const rows = d[0];
  if (rows !== n.rows) n.rows = rows;
  const oldCy = n.cy;
  n.cx = d[1];
  n.cy = d[2];
  n.cursor = d[3] !== 0;
  const dirty = new Set();
  for (let at = 4; at + 161 <= d.length; at += 161) {
    const y = d[at];
    n.cells.set(d.subarray(at + 1, at + 161), y * 160);
    dirty.add(y);
  }
  if (n.vt) return;  // drawn again whole when the shell ends
  if (n.tile) drawScreen(n.tile.querySelector('.screen'), n, dirty);
  if (openId === n.id) {
    dirty.add(oldCy);
    dirty.add(n.cy);
    drawScreen($('full-screen'), n, dirty);
  }
}

function onTone(n) {
  if (!n.tile) return;
  n.tile.classList.add('alert');
  clearTimeout(n.alertTimer);
  n.alertTimer = setTimeout(() => n.tile && n.tile.classList.remove('alert'), 15000);
  if (!alertsAllowed) return;
  const who = n.info ? 'Node ' + n.info.node + ': ' + (n.info.caller || 'a caller') : 'A node';
  try {
    new Notification(who + ' pages the sysop');
  } catch (e) { /* not offered here */
  }
  if (audio) {
    const o = audio.createOscillator(), g = audio.createGain();
    o.type = 'square';
    o.frequency.value = 1500;
    g.gain.value = 0.05;
    o.connect(g).connect(audio.destination);
    o.start();
    o.stop(audio.currentTime + 0.4);
  }
}

function onMessage(ev) {
  if (typeof ev.data === 'string') {
    const m = JSON.parse(ev.data);
    if (m.nodes) onList(m.nodes);
    if (m.node) {
      const known = nodes.get(m.node.id) && nodes.get(m.node.id).info;
      const n = node(m.node.id);
      n.info = m.node;
      n.at = Date.now();
      if (known)
        showInfo(n);
      else
        placeTiles();
    }
    return;
  }
  const b = new Uint8Array(ev.data);
  if (b.length < 3) return;
  const type = String.fromCharCode(b[0]), id = b[1] | (b[2] << 8), p = b.subarray(3);
  if (type === 'X') return dropNode(id);
  const n = node(id);
  if (type === 'D')
    onScreen(n, p);
  else if (type === 'T')
    onTone(n);
  else if (type === 'N')
    n.notice = new TextDecoder().decode(p);
  else if (type === 'R')
    onShell(n, p[0] === 49);
  else if (type === 'P' && n.vt) {
    n.vt.write(n.dec.decode(p, {stream: true}));
    drawShell(n);
  }
}

function connect() {
  ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws');
  ws.binaryType = 'arraybuffer';
  ws.onopen = () => {
    $('link').textContent = 'live';
    $('link').classList.add('up');
  };
  ws.onmessage = onMessage;
  ws.onclose = () => {
    $('link').textContent = 'reconnecting';
    $('link').classList.remove('up');
    for (const id of [...nodes.keys()]) dropNode(id);
    setTimeout(connect, 1000);
  };
}

// Keys as an xterm types them, which the door's key decoder reads as its local keyboard.
const CSI = '\x1b[';
const FKEYS = {
  F1: 'P',
  F2: 'Q',
  F3: 'R',
  F4: 'S'
};
const TILDE = {
  F5: 15,
  F6: 17,
  F7: 18,
  F8: 19,
  F9: 20,
  F10: 21,
  F11: 23,
  F12: 24,
  Insert: 2,
  Delete: 3,
  PageUp: 5,
  PageDown: 6
};
const ARROWS = {
  ArrowUp: 'A',
  ArrowDown: 'B',
  ArrowRight: 'C',
  ArrowLeft: 'D',
  Home: 'H',
  End: 'F'
};

function keyBytes(e) {
  const mod = 1 + (e.shiftKey ? 1 : 0) + (e.altKey ? 2 : 0) + (e.ctrlKey ? 4 : 0);
  if (e.key in ARROWS) return mod > 1 ? CSI + '1;' + mod + ARROWS[e.key] : CSI + ARROWS[e.key];
  if (e.key in FKEYS) return mod > 1 ? CSI + '1;' + mod + FKEYS[e.key] : '\x1bO' + FKEYS[e.key];
  if (e.key in TILDE) return CSI + TILDE[e.key] + (mod > 1 ? ';' + mod : '') + '~';
  if (e.key === 'Enter') return '\r';
  if (e.key === 'Backspace') return '\x7f';
  if (e.key === 'Tab') return e.shiftKey ? CSI + 'Z' : '\t';
  if (e.key === 'Escape') return '\x1b';
  const letter = /^Key([A-Z])$/.exec(e.code);
  if (e.ctrlKey && !e.altKey && letter) return String.fromCharCode(letter[1].charCodeAt(0) - 64);
  if (e.altKey && !e.ctrlKey) {
    if (letter) return '\x1b' + (e.shiftKey ? letter[1] : letter[1].toLowerCase());
    const digit = /^Digit([0-9])$/.exec(e.code);
    if (digit) return '\x1b' + digit[1];
  }
  if (e.key.length === 1 && !e.ctrlKey && !e.altKey && !e.metaKey) return e.key;
  return null;
}

function sendKeys(id, text) {
  if (!ws || ws.readyState !== WebSocket.OPEN) return;
  const bytes = new TextEncoder().encode(text);
  const m = new Uint8Array(3 + bytes.length);
  m[0] = 75;
  m[1] = id & 255;
  m[2] = id >> 8;
  m.set(bytes, 3);
  ws.send(m);
}

document.addEventListener('keydown', (e) => {
  if (openId === null || !$('replay').hidden || e.target.tagName === 'SELECT' ||
      e.target.tagName === 'BUTTON' && e.key === 'Enter')
    return;
  if (e.ctrlKey && e.key === ']') {
    e.preventDefault();
    closeNode();
    return;
  }
  const s = keyBytes(e);
  if (s === null) return;
  e.preventDefault();
  sendKeys(openId, s);
});

function openNode(id) {
  const n = nodes.get(id);
  if (!n) return;
  openId = id;
  $('full').hidden = false;
  $('full-screen').replaceChildren();
  if (n.vt)
    drawVt($('full-screen'), n.vt, true);
  else
    drawScreen($('full-screen'), n, new Set([...Array(n.rows).keys()]));
  showInfo(n);
  $('full-screen').focus();
  listRecordings(n.info ? n.info.node : -1);
}

function closeNode() {
  openId = null;
  $('full').hidden = true;
}

$('close').addEventListener('click', closeNode);
$('alerts').addEventListener('click', async () => {
  try {
    audio = audio || new AudioContext();
  } catch (e) {
    audio = null;
  }
  if ('Notification' in window)
    alertsAllowed = (await Notification.requestPermission()) === 'granted';
  $('alerts').textContent = alertsAllowed ? 'Alerts on' : 'Alerts: tile only';
});

// Recordings: the list for the open node, and a player of our own for what the caller's
// terminal received (a VT terminal's reading of it).
async function fetchRecordings() {
  try {
    return await (await fetch('/api/recordings')).json();
  } catch (e) {
    return [];
  }
}

function recordingList(ul, list, withNode) {
  ul.replaceChildren();
  for (const r of list) {
    const li = document.createElement('li');
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = 'Replay';
    b.dataset.name = r.name;
    b.addEventListener('click', () => startReplay(r.name));
    li.append(
        b,
        ' ' + (withNode ? 'node ' + r.node + ', ' : '') + r.start + ' (' +
            Math.ceil(r.size / 1024) + ' KB)');
    ul.appendChild(li);
  }
  if (!ul.children.length) ul.textContent = 'none';
}

async function listRecordings(nodeNumber) {
  recordingList(
      $('rec-list'), (await fetchRecordings()).filter((r) => r.node === nodeNumber).slice(0, 20),
      false);
}

// The recent calls of every node, kept fresh while the page is open.
async function listAllRecordings() {
  recordingList($('all-recs'), (await fetchRecordings()).slice(0, 30), true);
}

class Vt {
  constructor(w, h) {
    this.w = w;
    this.h = h;
    this.x = 0;
    this.y = 0;
    this.fg = 7;
    this.bg = 0;
    this.bold = false;
    this.blink = false;
    this.rev = false;
    this.sx = 0;
    this.sy = 0;
    this.st = 0;
    this.params = '';
    this.cells = [];
    for (let i = 0; i < w * h; i++) this.cells.push([' ', 7]);
  }
  attr() {
    let f = this.fg + (this.bold ? 8 : 0), b = this.bg;
    if (this.rev) [f, b] = [b, f & 7];
    return f | (b << 4) | (this.blink ? 0x80 : 0);
  }
  clear(from, to) {
    for (let i = from; i < to; i++) this.cells[i] = [' ', this.attr() & 0x70 | 7];
  }
  lf() {
    if (++this.y < this.h) return;
    this.y = this.h - 1;
    this.cells.splice(0, this.w);
    for (let i = 0; i < this.w; i++) this.cells.push([' ', 7]);
  }
  put(ch) {
    if (this.x >= this.w) {
      this.x = 0;
      this.lf();
    }
    this.cells[this.y * this.w + this.x] = [ch, this.attr()];
    this.x++;
  }
  sgr(ps) {
    const map = [0, 4, 2, 6, 1, 5, 3, 7];
    for (const p of ps.length ? ps : [0]) {
      if (p === 0) {
        this.fg = 7;
        this.bg = 0;
        this.bold = this.blink = this.rev = false;
      } else if (p === 1)
        this.bold = true;
      else if (p === 22)
        this.bold = false;
      else if (p === 5)
        this.blink = true;
      else if (p === 25)
        this.blink = false;
      else if (p === 7)
        this.rev = true;
      else if (p === 27)
        this.rev = false;
      else if (p >= 30 && p <= 37)
        this.fg = map[p - 30];
      else if (p === 39)
        this.fg = 7;
      else if (p >= 40 && p <= 47)
        this.bg = map[p - 40];
      else if (p === 49)
        this.bg = 0;
      else if (p >= 90 && p <= 97) {
        this.fg = map[p - 90];
        this.bold = true;
      }
    }
  }
  csi(final) {
    const priv = this.params.startsWith('?');
    const ps =
        (priv ? this.params.slice(1) : this.params).split(';').filter((s) => s !== '').map(Number);
    const n = ps[0] || 1, cx = () => Math.min(this.x, this.w - 1);
    if (priv) return;
    switch (final) {
      case 'm': return this.sgr(ps);
      case 'H':
      case 'f':
        this.y = Math.min((ps[0] || 1) - 1, this.h - 1);
        this.x = Math.min((ps[1] || 1) - 1, this.w - 1);
        return;
      case 'A': this.y = Math.max(this.y - n, 0); return;
      case 'B': this.y = Math.min(this.y + n, this.h - 1); return;
      case 'C': this.x = Math.min(cx() + n, this.w - 1); return;
      case 'D': this.x = Math.max(cx() - n, 0); return;
      case 'G': this.x = Math.min(n - 1, this.w - 1); return;
      case 'd': this.y = Math.min(n - 1, this.h - 1); return;
      case 'J': {
        const at = this.y * this.w + cx(), p = ps[0] || 0;
        if (p === 0)
          this.clear(at, this.w * this.h);
        else if (p === 1)
          this.clear(0, at + 1);
        else
          this.clear(0, this.w * this.h);
        return;
      }
      case 'K': {
        const row = this.y * this.w, p = ps[0] || 0;
        if (p === 0)
          this.clear(row + cx(), row + this.w);
        else if (p === 1)
          this.clear(row, row + cx() + 1);
        else
          this.clear(row, row + this.w);
        return;
      }
      case 's':
        this.sx = this.x;
        this.sy = this.y;
        return;
      case 'u':
        this.x = this.sx;
        this.y = this.sy;
        return;
    }
  }
  write(s) {
    for (const ch of s) {
      const c = ch.codePointAt(0);
      if (this.st === 3) {
        this.st = 0;
        continue;
      }  // a character set chosen: ours is fixed
      if (this.st === 1) {
        if (ch === '[') {
          this.st = 2;
          this.params = '';
          continue;
        }
        this.st = ch === '(' || ch === ')' ? 3 : 0;
        if (ch === '7') {
          this.sx = this.x;
          this.sy = this.y;
        } else if (ch === '8') {
          this.x = this.sx;
          this.y = this.sy;
        }
        continue;
      }
      if (this.st === 2) {
        if (c >= 0x40 && c <= 0x7e) {
          this.st = 0;
          this.csi(ch);
        } else if (this.params.length < 64)
          this.params += ch;
        continue;
      }
      if (c === 27)
        this.st = 1;
      else if (c === 13)
        this.x = 0;
      else if (c === 10 || c === 11 || c === 12)
        this.lf();
      else if (c === 8)
        this.x = Math.max(Math.min(this.x, this.w - 1) - 1, 0);
      else if (c === 9)
        this.x = Math.min((Math.floor(this.x / 8) + 1) * 8, this.w - 1);
      else if (c >= 32 && c !== 127)
        this.put(ch);
    }
  }
}

const replay = {
  events: [],
  vt: null,
  at: 0,
  t: 0,
  playing: false,
  timer: null,
  started: 0,
  base: 0
};

function drawVt(box, vt, cursor) {
  box.replaceChildren();
  for (let y = 0; y < vt.h; y++) {
    const r = document.createElement('div');
    r.className = 'row';
    let run = '', ra = -1, rc = false;
    const flush = () => {
      if (!run) return;
      const s = document.createElement('span');
      s.className = 'f' + (ra & 15) + ' b' + ((ra >> 4) & 7) + ((ra & 0x80) ? ' bl' : '') +
          (rc ? ' cur' : '');
      s.textContent = run;
      r.appendChild(s);
      run = '';
    };
    for (let x = 0; x < vt.w; x++) {
      const [ch, a] = vt.cells[y * vt.w + x];
      const cur = cursor && y === vt.y && x === Math.min(vt.x, vt.w - 1);
      if (a !== ra || cur || rc) {
        flush();
        ra = a;
        rc = cur;
      }
      run += ch;
    }
    flush();
    box.appendChild(r);
  }
}

function drawReplay() {
  const box = $('replay-screen'), vt = replay.vt;
  drawVt(box, vt, false);
  $('rec-time').textContent = replay.t.toFixed(1) + ' s of ' +
      (replay.events.length ? replay.events[replay.events.length - 1][0].toFixed(1) : '0') + ' s' +
      (replay.at >= replay.events.length ? ' (end)' : '');
  box.dataset.done = replay.at >= replay.events.length ? '1' : '0';
}

async function startReplay(name) {
  stopReplay();
  const text = await (await fetch('/api/replay?name=' + encodeURIComponent(name))).text();
  const lines = text.split('\n').filter((l) => l.trim());
  const head = JSON.parse(lines[0]);
  replay.events = lines.slice(1).map((l) => JSON.parse(l)).filter((e) => e[1] === 'o');
  replay.vt = new Vt(head.width || 80, head.height || 25);
  replay.at = 0;
  replay.t = 0;
  $('rec-name').textContent = name;
  $('replay').hidden = false;
  drawReplay();
  play();
}

function step() {
  const now = (performance.now() - replay.started) / 1000 * replay.speed + replay.base;
  while (replay.at < replay.events.length && replay.events[replay.at][0] <= now)
    replay.vt.write(replay.events[replay.at++][2]);
  replay.t = replay.at < replay.events.length ?
      now :
      (replay.events.length ? replay.events[replay.events.length - 1][0] : 0);
  drawReplay();
  if (replay.at >= replay.events.length) return pause();
  const next = replay.events[replay.at][0];
  replay.timer = setTimeout(step, Math.max(10, Math.min(500, (next - now) * 1000 / replay.speed)));
}

function play() {
  if (replay.at >= replay.events.length) return;
  replay.playing = true;
  replay.speed = Number($('speed').value);
  replay.started = performance.now();
  replay.base = replay.t;
  $('play').textContent = 'Pause';
  step();
}

function pause() {
  replay.playing = false;
  clearTimeout(replay.timer);
  $('play').textContent = 'Play';
}

function stopReplay() {
  pause();
  replay.events = [];
}

$('play').addEventListener('click', () => (replay.playing ? pause() : play()));
$('speed').addEventListener('change', () => {
  if (replay.playing) {
    pause();
    play();
  }
});
$('to-end').addEventListener('click', () => {
  pause();
  while (replay.at < replay.events.length) replay.vt.write(replay.events[replay.at++][2]);
  replay.t = replay.events.length ? replay.events[replay.events.length - 1][0] : 0;
  drawReplay();
});
$('back-live').addEventListener('click', () => {
  stopReplay();
  $('replay').hidden = true;
  if (openId !== null) $('full-screen').focus();
});

setInterval(() => {
  for (const n of nodes.values())
    if (n.info && n.info.idle !== null) showInfo(n);
}, 1000);

listAllRecordings();
setInterval(listAllRecordings, 10000);

fetch('/cp437.json').then((r) => r.json()).then((g) => {
  glyphs = g;
  connect();
});
