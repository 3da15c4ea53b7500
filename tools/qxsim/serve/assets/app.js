'use strict';
// The live device: what the server sends as events, drawn as they come; what the user does, sent
// as small JSON requests.

const $ = (id) => document.getElementById(id);
const frames = [];      // {url, time, screen, meaning, bar, boot}
let following = true;   // the screen shows the newest frame
let running = false;

function send(path, body) {
  return fetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body || {}),
  });
}

function showFrame(index) {
  const f = frames[index];
  if (!f) return;
  $('screen').src = f.url;
  $('meaning').textContent = `screen ${f.screen}: ${f.meaning}`;
  if (f.bar >= 0) {
    $('bar').value = f.bar;
    $('bar-value').textContent = String(f.bar);
  } else {
    $('bar').value = 0;
    $('bar-value').textContent = 'no bar';
  }
  $('frame-info').textContent = `boot ${f.boot}, frame ${index + 1} of ${frames.length}, ${f.time} ms`;
}

// A line of the event list; a click on it shows frame `frame`, the screen as it was then.
function note(text, kind, frame = frames.length - 1) {
  const li = document.createElement('li');
  li.textContent = text;
  li.dataset.frame = String(frame);
  if (kind) li.dataset.kind = kind;
  $('events').appendChild(li);
  li.scrollIntoView({ block: 'nearest' });
  return li;
}

// Shows frame `index` and holds it there until "Live" (or the timeline at its end).
function stepBack(index) {
  following = index === frames.length - 1;
  $('live').disabled = following;
  $('timeline').value = String(index);
  for (const li of document.querySelectorAll('#events li.shown')) li.classList.remove('shown');
  showFrame(index);
}

function setStatus(text) {
  $('status').textContent = text;
}

let lastScreen = 0;
let lastBar = -1;
function onEvent(e) {
  switch (e.kind) {
    case 'boot':
      running = true;
      lastScreen = 0;
      lastBar = -1;
      setStatus(`boot ${e.boot} (${e.clock} clock)`);
      note(`boot ${e.boot} (${e.clock} clock)`, 'boot', frames.length); // its first frame, still to come
      break;
    case 'frame': {
      setStatus(`boot ${e.boot}: running`);
      if (!e.url) break;
      frames.push({ url: e.url, time: e.time, screen: e.screen, meaning: e.meaning, bar: e.bar, boot: e.boot });
      $('timeline').max = String(frames.length - 1);
      if (following) {
        $('timeline').value = String(frames.length - 1);
        showFrame(frames.length - 1);
      }
      if (e.screen !== lastScreen) {
        note(`${e.time} ms  screen ${e.screen}  ${e.meaning}${e.bar >= 0 ? `  [bar ${e.bar}]` : ''}`, 'screen');
      } else if (e.bar >= 0 && e.bar !== lastBar) {
        note(`${e.time} ms  bar ${e.bar}`, 'bar');
      }
      lastScreen = e.screen;
      lastBar = e.bar;
      break;
    }
    case 'updater-opened':
      note(`${e.time} ms  updater "${e.caption}" opened`, 'updater');
      break;
    case 'updater-ended':
      note(`${e.time} ms  updater "${e.caption}" ended with ${e.result}`, 'updater');
      break;
    case 'idle':
      setStatus(`boot ${e.boot}: waiting for the user`);
      break;
    case 'end':
      setStatus(`boot ${e.boot}: the program ended on screen ${e.screen}`);
      break;
    case 'stopped':
      running = false;
      break;
    case 'power-cut':
      running = false;
      setStatus(`boot ${e.boot}: the power is cut (reset boots the device)`);
      note('the power was cut', 'power');
      break;
    case 'user':
      note(`you: ${e.action}`, 'user');
      break;
    case 'card': {
      const li = note(`you: ${e.action}`, 'card');
      li.title = e.report.join('\n');
      break;
    }
    case 'debug': {
      const pre = $('debug');
      pre.textContent += e.text + '\n';
      pre.scrollTop = pre.scrollHeight;
      break;
    }
    case 'error':
      setStatus(`the device did not boot: ${e.text}`);
      break;
  }
}

function connect() {
  const source = new EventSource('/events');
  source.onopen = () => setStatus(running ? 'connected' : 'connected; the device is off');
  source.onmessage = (m) => onEvent(JSON.parse(m.data));
  source.onerror = () => setStatus('the server is gone');
}

async function refreshState() {
  const state = await (await fetch('/state')).json();
  $('card').textContent = state.card ? 'Pull the card' : 'Put the card back';
  $('card').dataset.in = String(state.card);
  if (state.ac !== null) $('ac').checked = state.ac;
  if (state.battery !== null) $('battery').value = String(state.battery);
  $('clock').value = state.clock === 'real' && state.speed > 1 ? `real:${state.speed}` : state.clock;
  fillOptions($('card-kind'), state.cardKinds, (k) => k.title);
  fillOptions($('package-name'), state.packages, (p) => `${p.name} (${p.title})`);
  $('pause').textContent = state.paused ? 'Go on' : 'Pause';
  $('pause').dataset.paused = String(state.paused);
}

function fillOptions(select, items, text) {
  if (select.options.length) return;
  for (const item of items) select.add(new Option(text(item), item.name));
}

// A change of the card's packages; says what came of it beside the buttons.
async function changeCard(request) {
  const out = $('card-result');
  out.textContent = 'writing the card...';
  const r = await request;
  out.textContent = r.ok ? 'done' : (await r.json()).error;
}

async function showPlan() {
  const out = $('plan-result');
  out.textContent = 'foreseeing the run on a copy of the device...';
  const r = await fetch('/plan');
  const plan = await r.json();
  if (!r.ok) {
    out.textContent = plan.error;
    return;
  }
  const table = document.createElement('table');
  const head = table.insertRow();
  for (const h of ['component', 'package', 'version', 'updated']) {
    const th = document.createElement('th');
    th.textContent = h;
    head.appendChild(th);
  }
  for (const p of plan.packages) {
    const row = table.insertRow();
    for (const v of [p.title, p.found ? p.path : `none (${p.path})`, p.version, p.update ? 'yes' : 'no']) {
      row.insertCell().textContent = v;
    }
  }
  const end = document.createElement('p');
  end.textContent = `the run would end on screen ${plan.finalScreen}: ${plan.meaning}`;
  out.replaceChildren(table, end);
  for (const problem of plan.problems) {
    const p = document.createElement('p');
    p.textContent = problem;
    out.appendChild(p);
  }
}

const keyNames = { y: 'y', n: 'n', Enter: 'enter', Escape: 'esc', F10: 'f10' };
document.addEventListener('keydown', (ev) => {
  if (ev.target instanceof HTMLInputElement || ev.target instanceof HTMLSelectElement) return;
  let name = keyNames[ev.key] || keyNames[ev.key.toLowerCase()];
  if (!name) return;
  if (ev.shiftKey && name === 'enter') name = 'shift+enter';
  ev.preventDefault();
  send('/api/key', { key: name });
});

window.addEventListener('DOMContentLoaded', () => {
  for (const b of document.querySelectorAll('[data-key]')) {
    b.addEventListener('click', () => send('/api/key', { key: b.dataset.key }));
  }
  $('screen').addEventListener('click', (ev) => {
    const img = ev.currentTarget;
    const x = Math.floor((ev.offsetX * img.naturalWidth) / img.clientWidth);
    const y = Math.floor((ev.offsetY * img.naturalHeight) / img.clientHeight);
    send('/api/tap', { x, y });
  });
  $('reset').addEventListener('click', () => send('/api/reset'));
  $('power-cut').addEventListener('click', () => send('/api/power', { on: false }));
  $('card').addEventListener('click', async () => {
    await send('/api/card', { in: $('card').dataset.in !== 'true' });
    refreshState();
  });
  $('ac').addEventListener('change', () => send('/api/ac', { on: $('ac').checked }));
  $('battery').addEventListener('change', () => send('/api/battery', { percent: Number($('battery').value) }));
  $('clock').addEventListener('change', () => {
    const [mode, speed] = $('clock').value.split(':');
    send('/api/clock', speed ? { mode, speed: Number(speed) } : { mode });
  });
  $('card-kind-put').addEventListener('click', () => changeCard(send('/api/card-kind', { kind: $('card-kind').value })));
  $('package-put').addEventListener('click', () => {
    const file = $('package-file').files[0];
    if (!file) {
      $('card-result').textContent = 'choose a package file first';
      return;
    }
    const name = encodeURIComponent($('package-name').value);
    changeCard(
      fetch(`/api/put?name=${name}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/octet-stream' },
        body: file,
      }),
    );
  });
  $('pause').addEventListener('click', async () => {
    await send('/api/pause', { paused: $('pause').dataset.paused !== 'true' });
    refreshState();
  });
  $('timeline').addEventListener('input', () => stepBack(Number($('timeline').value)));
  $('live').addEventListener('click', () => stepBack(frames.length - 1));
  $('events').addEventListener('click', (ev) => {
    const li = ev.target.closest('li');
    const i = li ? Number(li.dataset.frame) : -1;
    if (i < 0 || i >= frames.length) return;
    stepBack(i);
    li.classList.add('shown');
  });
  $('plan').addEventListener('click', showPlan);
  refreshState();
  connect();
});
