// The live view's page: trees of the board's registers and the firmware's
// variables, a watch table fed by the server's stream of samples, plots
// over time (uPlot), writes, and a CSV recording. Everything it does goes
// through the same HTTP/JSON API that scripts use.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const $ = (id) => document.getElementById(id);

const state = {
  watched: [],          // {name, plot, kind, values, min, max, writable}
  times: [],            // seconds since the epoch, one a sample
  series: new Map(),    // name -> [value, ...], beside times
  paused: false,
  recording: null,      // rows of [ms, values...] while recording
  stream: null,
  charts: [],
  dirty: false,
  lastDraw: 0,
};

async function api(path, options = {}) {
  const headers = Object.assign({'X-Uartmem-Token': token}, options.headers || {});
  const response = await fetch(path, Object.assign({}, options, {headers}));
  const body = await response.json();
  if (!response.ok)
    throw new Error(body.error || response.statusText);
  return body;
}

function say(text, error = false) {
  const m = $('message');
  m.textContent = text;
  m.className = error ? 'error' : '';
}

function element(tag, attributes = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attributes)) {
    if (k === 'onclick' || k === 'onchange' || k === 'oninput' || k === 'ontoggle')
      e[k] = v;
    else
      e.setAttribute(k, v);
  }
  for (const c of children)
    e.append(c);
  return e;
}

const hex = (n) => '0x' + Number(n).toString(16).padStart(8, '0');

// ---- the trees ----

function fieldControl(register, field) {
  const name = register.name + '.' + field.name;
  if (!field.writable)
    return element('span', {class: 'type'}, field.access);
  let input;
  if (field.values.length) {
    input = element('select', {'aria-label': name});
    for (const v of field.values)
      input.append(element('option', {value: v.name}, v.name + ' (' + v.value + ')'));
  } else {
    input = element('input', {size: 8, 'aria-label': name, placeholder: 'value'});
  }
  return element('span', {}, input,
                 element('button', {type: 'button', onclick: () => write(name, input.value)}, 'Set'));
}

function registerNode(r) {
  const value = element('span', {class: 'value', 'data-register': r.name});
  const node = element('details', {'data-name': r.name},
    element('summary', {}, r.name + ' ', element('span', {class: 'addr'}, hex(r.address)), ' ', value,
            r.unread ? element('span', {class: 'unread'}, ' not read: ' + r.unread) :
                       element('button', {type: 'button', class: 'add', title: 'watch',
                                          onclick: () => add(r.name)}, '+')));
  for (const f of r.fields) {
    const bits = f.msb === f.lsb ? '[' + f.lsb + ']' : '[' + f.msb + ':' + f.lsb + ']';
    node.append(element('div', {class: 'row', 'data-name': r.name + '.' + f.name},
      element('span', {}, f.name), element('span', {class: 'addr'}, bits),
      element('span', {class: 'value', 'data-field': r.name + '.' + f.name}),
      fieldControl(r, f),
      r.unread ? '' : element('button', {type: 'button', class: 'add', title: 'watch',
                                          onclick: () => add(r.name + '.' + f.name)}, '+')));
  }
  return node;
}

// A peripheral's readable registers are read when it is opened: only
// those whose read changes nothing (the server refuses the others).
async function readPeripheral(p) {
  const names = p.registers.filter((r) => !r.unread).map((r) => r.name);
  if (!names.length)
    return;
  try {
    const got = await api('/api/read?' + names.map((n) => 'name=' + encodeURIComponent(n)).join('&'));
    for (const r of got) {
      const v = document.querySelector(`[data-register="${CSS.escape(r.name)}"]`);
      if (v)
        v.textContent = '= ' + r.text;
      for (const f of r.fields || []) {
        const e = document.querySelector(`[data-field="${CSS.escape(r.name + '.' + f.name)}"]`);
        if (e)
          e.textContent = '= ' + f.value + (f.enum ? ' ' + f.enum : '');
      }
    }
  } catch (e) {
    say(e.message, true);
  }
}

function buildRegisters(peripherals) {
  const tree = $('registers');
  if (!peripherals.length)
    tree.textContent = 'no SVD file (--svd FILE)';
  for (const p of peripherals) {
    const node = element('details', {'data-name': p.name}, element('summary', {}, p.name));
    for (const r of p.registers)
      node.append(registerNode(r));
    node.ontoggle = () => { if (node.open) readPeripheral(p); };
    tree.append(node);
  }
}

function buildVariables(variables, info) {
  const tree = $('variables');
  if (!info.elf)
    tree.textContent = 'no ELF file (--elf FILE)';
  else if (!info.types)
    tree.textContent = 'no types: build the firmware with -g';
  for (const v of variables) {
    const node = element('details', {'data-name': v.name},
      element('summary', {}, v.name + ' ', element('span', {class: 'type'}, v.type)));
    for (const s of v.scalars)
      node.append(element('div', {class: 'row', 'data-name': s.name},
        element('span', {}, s.name), element('span', {class: 'type'}, s.type),
        element('button', {type: 'button', class: 'add', title: 'watch', 'data-add': s.name,
                           onclick: () => add(s.name, s)}, '+')));
    if (v.more)
      node.append(element('div', {class: 'row unread'}, v.more));
    tree.append(node);
  }
}

function filter() {
  const text = $('filter').value.toLowerCase();
  for (const e of document.querySelectorAll('.tree details, .tree .row'))
    e.hidden = text && !e.textContent.toLowerCase().includes(text) &&
               !e.getAttribute('data-name').toLowerCase().includes(text);
}

// ---- the watch table ----

function setControl(w) {
  const span = element('span');
  if (w.values && w.values.length) {
    for (const v of w.values)
      span.append(element('button', {type: 'button', onclick: () => write(w.name, v.name)}, v.name));
    return span;
  }
  if (w.kind === 'bool') {
    span.append(element('button', {type: 'button', onclick: () => write(w.name, true)}, 'true'),
                element('button', {type: 'button', onclick: () => write(w.name, false)}, 'false'));
    return span;
  }
  const input = element('input', {size: 10, 'aria-label': 'value for ' + w.name});
  if (w.min !== undefined) {
    const slider = element('input', {type: 'range', min: w.min, max: w.max, step: 1,
                                     'aria-label': 'slider for ' + w.name});
    slider.onchange = () => write(w.name, Number(slider.value));
    slider.oninput = () => { input.value = slider.value; };
    span.append(slider);
  }
  const send = () => {
    const n = Number(input.value);
    write(w.name, input.value.trim() !== '' && Number.isFinite(n) && w.kind !== 'text' ? n : input.value);
  };
  input.onkeydown = (e) => { if (e.key === 'Enter') send(); };
  span.append(input, element('button', {type: 'button', onclick: send}, 'Set'));
  return span;
}

function drawTable() {
  const body = document.querySelector('#watch tbody');
  body.replaceChildren();
  state.watched.forEach((w, i) => {
    const plot = element('input', {type: 'checkbox', 'aria-label': 'plot ' + w.name});
    plot.checked = w.plot;
    plot.disabled = !w.numeric;
    plot.onchange = () => { w.plot = plot.checked; rebuildCharts(); };
    const move = (by) => {
      const j = i + by;
      if (j < 0 || j >= state.watched.length)
        return;
      [state.watched[i], state.watched[j]] = [state.watched[j], state.watched[i]];
      restart();
    };
    body.append(element('tr', {'data-watch': w.name},
      element('td', {}, plot), element('td', {}, w.name),
      element('td', {class: 'value', 'data-value': w.name}, w.text || ''),
      element('td', {}, setControl(w)),
      element('td', {},
        element('button', {type: 'button', title: 'up', onclick: () => move(-1)}, '↑'),
        element('button', {type: 'button', title: 'down', onclick: () => move(1)}, '↓'),
        element('button', {type: 'button', title: 'remove', 'data-remove': w.name,
                           onclick: () => remove(w.name)}, '×'))));
  });
}

async function add(name, scalar = {}) {
  if (state.watched.some((w) => w.name === name))
    return;
  try {
    const [now] = await api('/api/read?name=' + encodeURIComponent(name));
    const numeric = typeof now.value === 'number' || typeof now.value === 'boolean';
    state.watched.push({name, plot: numeric, numeric, kind: now.kind, text: now.text,
                        values: scalar.values, min: scalar.min, max: scalar.max});
    say('');
    restart();
  } catch (e) {
    say(e.message, true);
  }
}

function remove(name) {
  state.watched = state.watched.filter((w) => w.name !== name);
  restart();
}

async function write(name, value) {
  try {
    const done = await api('/api/write', {method: 'POST', body: JSON.stringify({name, value}),
                                          headers: {'Content-Type': 'application/json'}});
    say(name + ' set to ' + (done.now ? done.now.text : JSON.stringify(value)));
  } catch (e) {
    say(name + ': ' + e.message, true);
  }
}

// ---- the stream ----

function restart() {
  if (state.stream)
    state.stream.close();
  state.stream = null;
  state.times = [];
  state.series = new Map(state.watched.map((w) => [w.name, []]));
  drawTable();
  rebuildCharts();
  if (!state.watched.length) {
    $('rate').textContent = '';
    return;
  }
  const query = state.watched.map((w) => 'name=' + encodeURIComponent(w.name)).join('&');
  const stream = new EventSource('/api/stream?token=' + encodeURIComponent(token) + '&' + query);
  stream.onmessage = (e) => take(JSON.parse(e.data));
  stream.onerror = () => { if (stream.readyState === EventSource.CLOSED) say('the stream ended', true); };
  state.stream = stream;
}

function take(event) {
  if (event.names.join('\n') !== state.watched.map((w) => w.name).join('\n'))
    return; // a stream of the set before a change
  const span = Number($('span').value);
  event.t.forEach((ms, k) => {
    state.times.push(ms / 1000);
    event.names.forEach((name, i) => state.series.get(name).push(event.v[k][i]));
    if (state.recording && state.recording.length < 1e6 &&
        event.names.join('\n') === state.recordedNames.join('\n'))
      state.recording.push([ms, ...event.v[k]]);
  });
  // Only the time window is kept.
  const oldest = state.times.length ? state.times[state.times.length - 1] - span : 0;
  let drop = 0;
  while (drop < state.times.length && state.times[drop] < oldest)
    ++drop;
  if (drop) {
    state.times.splice(0, drop);
    for (const s of state.series.values())
      s.splice(0, drop);
  }
  event.now.forEach((now, i) => {
    const cell = document.querySelector(`[data-value="${CSS.escape(event.names[i])}"]`);
    if (cell)
      cell.textContent = now.error ? 'not read: ' + now.error : now.text;
  });
  state.rate = event.rate;
  $('rate').textContent = event.rate.toFixed(0) + ' samples/s (the line allows ' +
                          event.allowed.toFixed(0) + ')';
  state.dirty = true;
}

// ---- the plots ----

// An axis label of at most six significant digits: 287461000 as 2.87461e8.
function shortNumber(v) {
  if (v === null)
    return '';
  const text = String(Number(v.toPrecision(6)));
  return text.length <= 9 ? text : v.toExponential(5).replace(/\.?0+e/, 'e');
}

function rebuildCharts() {
  for (const c of state.charts)
    c.chart.destroy();
  state.charts = [];
  $('charts').replaceChildren();
  const plotted = state.watched.filter((w) => w.plot);
  if (!plotted.length)
    return;
  const groups = $('together').checked ? [plotted] : plotted.map((w) => [w]);
  const colours = ['#1f77b4', '#d62728', '#2ca02c', '#ff7f0e', '#9467bd', '#8c564b', '#e377c2', '#17becf'];
  for (const group of groups) {
    const holder = element('div', {class: 'chart'});
    $('charts').append(holder);
    const options = {
      width: Math.max(400, $('charts').clientWidth - 20),
      height: groups.length > 1 ? 180 : 320,
      series: [{}, ...group.map((w) => ({label: w.name, stroke: colours[state.watched.indexOf(w) % 8],
                                         spanGaps: true, points: {show: false}}))],
      scales: {x: {time: true}},
      axes: [{}, {size: 90, values: (u, ticks) => ticks.map(shortNumber)}],
      cursor: {drag: {x: true, y: false}},
    };
    const chart = new uPlot(options, [[], ...group.map(() => [])], holder);
    state.charts.push({chart, names: group.map((w) => w.name)});
  }
  state.dirty = true;
}

// At most two points a pixel: each run of samples that shares a pixel as
// its first and last time, every series as its lowest and highest there
// (in the order they came), so a spike still shows and the drawing costs
// the same however long the window or fast the line.
function decimated(times, series, width) {
  const k = Math.floor(times.length / Math.max(1, 2 * width));
  if (k < 2)
    return [times, ...series];
  const x = [], ys = series.map(() => []);
  for (let at = 0; at < times.length; at += k) {
    const end = Math.min(at + k, times.length);
    x.push(times[at], times[end - 1]);
    series.forEach((s, i) => {
      let lo = at, hi = at;
      for (let j = at; j < end; ++j) {
        if (s[j] === null)
          continue;
        if (s[lo] === null || s[j] < s[lo])
          lo = j;
        if (s[hi] === null || s[j] > s[hi])
          hi = j;
      }
      ys[i].push(s[Math.min(lo, hi)], s[Math.max(lo, hi)]);
    });
  }
  return [x, ...ys];
}

function draw(now) {
  requestAnimationFrame(draw);
  // Every other frame at most (30 redraws a second at 60 Hz), none while paused.
  if (state.paused || !state.dirty || now - state.lastDraw < 30)
    return;
  state.lastDraw = now;
  state.dirty = false;
  const began = performance.now();
  for (const c of state.charts)
    c.chart.setData(decimated(state.times, c.names.map((n) => state.series.get(n)),
                              c.chart.width));
  state.draws = (state.draws || 0) + 1;
  if (state.timing) // set by a benchmark: when each redraw began and how long it took
    state.timing.push([began, performance.now() - began]);
}

// ---- recording ----

// The recording so far: a header of names, then a row a sample with the
// host's time (UTC, ISO 8601) first.
function csv() {
  const quote = (s) => '"' + String(s).replace(/"/g, '""') + '"';
  const lines = [['time', ...state.recordedNames].map(quote).join(',')];
  for (const [ms, ...values] of state.recording || [])
    lines.push([new Date(ms).toISOString(), ...values.map((v) => (v === null ? '' : v))].join(','));
  return lines.join('\n') + '\n';
}

function record() {
  const button = $('record');
  if (!state.recording) {
    state.recording = [];
    state.recordedNames = state.watched.map((w) => w.name);
    button.textContent = 'Stop and save CSV';
    return;
  }
  const blob = new Blob([csv()], {type: 'text/csv'});
  const link = element('a', {href: URL.createObjectURL(blob),
                             download: 'uartmem-' + new Date().toISOString().replace(/[:.]/g, '-') + '.csv'});
  document.body.append(link);
  link.click();
  link.remove();
  state.recording = null;
  button.textContent = 'Record CSV';
}

async function start() {
  $('pause').onclick = () => {
    state.paused = !state.paused;
    $('pause').textContent = state.paused ? 'Go on' : 'Pause';
    state.dirty = true;
  };
  $('together').onchange = rebuildCharts;
  $('record').onclick = record;
  $('filter').oninput = filter;
  try {
    const info = await api('/api/info');
    $('board').textContent = [info.device, info.elf, info.read_only ? 'read-only' : '']
      .filter(Boolean).join(' · ');
    buildRegisters(await api('/api/registers'));
    buildVariables(await api('/api/variables'), info);
  } catch (e) {
    say(e.message, true);
  }
  requestAnimationFrame(draw);
}

window.live = state; // for scripts and tests: the page's own figures
state.csv = csv;
start();
