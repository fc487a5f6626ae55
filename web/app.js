// The page: opens a drop from a link or a typed ID and key, and makes one from a file.
// Everything secret stays in this browser; the relay sees sealed bytes only.
import {decodeUrlSafe, encodeUrlSafe, isKeyText, newKey, open, seal} from './envelope.js';
import {packPayload, savedName, unpackPayload} from './payload.js';

const MAX_FILE_BYTES = 10485760;
// The envelope text of the largest file the command line sends is about 18.7 MB; a reply
// longer than this is no item and is not taken in.
const MAX_REPLY_CHARS = 24 << 20;
const ITEM_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const DEFAULT_HOST = 'http://localhost:8080';
// A transfer that makes no progress for this long is given up: the relay is gone.
const STALL_MS = 60000;

const TEXT = {
  gone: 'This file is not on the relay. It has expired, or it was already opened.',
  damaged: 'The file could not be opened: the key is wrong, or the file was damaged.',
  unreachable: 'The relay cannot be reached. Check the connection and try again.',
  badId: 'That is not a drop ID. An ID has 36 characters, such as 5f0c1a2b-0c4d-4e5f-8a9b-0c1d2e3f4a5b.',
  badKey: 'That is not a drop key. A key has 44 characters and ends with "=".',
  badLink: 'This link is incomplete: it needs both the ID and the key after the "#".',
  tooBig: 'The file is larger than 10 MiB, the most a drop can hold.',
  relayTooBig: 'The relay refused the file as too large.',
  relayFull: 'The relay has no room for the file right now. Try again later.',
  replyTooBig: 'The relay sent far more than any drop holds; it was not opened.',
  oddId: 'The relay answered with something that is not a drop ID.',
  noFile: 'Choose a file first.',
  unreadable: 'The file could not be read.',
};

const $ = id => document.getElementById(id);
let pendingDrop = null;
let savedUrl = null;
let busy = false;

// ---- views ----

function showError(text) {
  $('error').textContent = text;
  $('error').hidden = false;
}

function clearMessages() {
  $('error').hidden = true;
  $('result').hidden = true;
  $('sent').hidden = true;
}

function setBusy(on) {
  busy = on;
  for (const button of document.querySelectorAll('button[type="submit"], #open-button')) {
    button.disabled = on;
  }
}

function showProgress(title, loaded, total) {
  $('progress-view').hidden = false;
  $('progress-title').textContent = title;
  const bar = $('progress');
  if (total > 0) {
    bar.value = Math.min(100, (loaded / total) * 100);
    $('progress-text').textContent = `${Math.floor(bar.value)}% of ${formatSize(total)}`;
  } else {
    bar.removeAttribute('value');  // indeterminate
    $('progress-text').textContent = loaded > 0 ? formatSize(loaded) : '';
  }
}

function hideProgress() {
  $('progress-view').hidden = true;
}

function formatSize(bytes) {
  if (bytes < 1024) return `${bytes} bytes`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MiB`;
}

function showResult(title, text) {
  $('result-title').textContent = title;
  $('result-text').textContent = text;
  $('result-message').hidden = true;
  $('save-button').hidden = true;
  $('result').hidden = false;
}

// ---- the relay ----

// One request through XMLHttpRequest, the browser API that reports upload progress.
// Resolves to {status, body}, to {status: 0} when the relay cannot be reached or stalls,
// or to {status: -1} when the reply grows past any item.
function request(method, path, body, onProgress) {
  return new Promise(resolve => {
    const xhr = new XMLHttpRequest();
    let stall = 0;
    const finish = result => {
      clearTimeout(stall);
      resolve(result);
    };
    const giveUpAfterStall = () => {
      clearTimeout(stall);
      stall = setTimeout(() => {
        xhr.abort();
        finish({status: 0});
      }, STALL_MS);
    };
    xhr.open(method, path);
    xhr.responseType = 'text';
    const progressOf = xhr.upload && body !== null ? xhr.upload : xhr;
    progressOf.onprogress = event => {
      if (body === null && event.loaded > MAX_REPLY_CHARS) {
        xhr.abort();
        finish({status: -1});
        return;
      }
      giveUpAfterStall();
      onProgress(event.loaded, event.lengthComputable ? event.total : 0);
    };
    xhr.onprogress ??= giveUpAfterStall;  // an upload's reply counts as progress too
    xhr.onload = () => finish({status: xhr.status, body: xhr.responseText});
    xhr.onerror = () => finish({status: 0});
    giveUpAfterStall();
    if (body !== null) xhr.setRequestHeader('Content-Type', 'text/plain');
    xhr.send(body);
  });
}

// The page's own address without the fragment or a trailing slash: what `-host` takes.
function relayBase() {
  return (location.origin + location.pathname).replace(/\/+$/, '');
}

// ---- opening a drop ----

// {id, key} from a fragment "id=...&key=...", or null when either is missing.
function parseFragment(fragment) {
  const fields = {};
  for (const part of fragment.replace(/^#/, '').split('&')) {
    const eq = part.indexOf('=');
    if (eq <= 0) continue;
    try {
      fields[part.slice(0, eq)] = decodeURIComponent(part.slice(eq + 1));
    } catch {
      return null;
    }
  }
  return fields.id && fields.key ? {id: fields.id, key: fields.key} : null;
}

// The ID and key are read from the fragment once and the fragment is dropped from the
// address bar and the history; nothing is fetched until Open is pressed, so a preview of
// the link never uses the item up.
function takeFragment() {
  if (location.hash.length <= 1) return;
  const drop = parseFragment(location.hash);
  history.replaceState(null, '', location.pathname + location.search);
  clearMessages();
  if (drop === null) {
    showError(TEXT.badLink);
    return;
  }
  pendingDrop = drop;
  $('waiting').hidden = false;
  $('open-button').focus();
}

async function openDrop(drop) {
  if (busy) return;
  clearMessages();
  if (!ITEM_ID.test(drop.id)) return showError(TEXT.badId);
  if (!isKeyText(drop.key)) return showError(TEXT.badKey);
  setBusy(true);
  try {
    await fetchAndOpen(drop.id, decodeUrlSafe(drop.key));
  } finally {
    setBusy(false);
    hideProgress();
  }
}

async function fetchAndOpen(id, key) {
  showProgress('Downloading…', 0, 0);
  const reply = await request('GET', 'download/' + id, null,
                              (loaded, total) => showProgress('Downloading…', loaded, total));
  $('waiting').hidden = true;  // whatever happened, the item is used up or was never there
  if (reply.status === 0) return showError(TEXT.unreachable);
  if (reply.status === -1) return showError(TEXT.replyTooBig);
  if (reply.status === 404) return showError(TEXT.gone);
  if (reply.status !== 200) return showError(`The relay could not hand out the file (status ${reply.status}).`);
  showProgress('Opening…', 0, 0);
  const plaintext = await open(reply.body.trim(), key);
  if (plaintext === null) return showError(TEXT.damaged);
  const payload = unpackPayload(plaintext);
  if (payload === null) return showMessage(plaintext);
  offerFile(payload);
}

function offerFile(payload) {
  const name = savedName(payload.name);
  if (savedUrl) URL.revokeObjectURL(savedUrl);
  savedUrl = URL.createObjectURL(new Blob([payload.bytes], {type: 'application/octet-stream'}));
  showResult('File ready', `${name} (${formatSize(payload.bytes.length)}). It is no longer on the relay: save it now.`);
  const save = $('save-button');
  save.textContent = `Save ${name}`;
  save.dataset.name = name;
  save.hidden = false;
  save.focus();
}

// Sealed text that is not a file is shown as text, never interpreted.
function showMessage(plaintext) {
  showResult('Message', 'The drop holds this text. It is no longer on the relay.');
  const pre = $('result-message');
  pre.textContent = new TextDecoder().decode(plaintext);
  pre.hidden = false;
  $('result').focus();
}

function saveFile() {
  const link = document.createElement('a');
  link.href = savedUrl;
  link.download = $('save-button').dataset.name;
  link.click();
}

// The typed ID field also takes a pasted link or a whole `tavrin get -id ... -key ...` line.
function typedDrop() {
  const idText = $('item-id').value.trim();
  const hash = idText.indexOf('#');
  if (hash >= 0) return parseFragment(idText.slice(hash)) ?? {id: '', key: ''};
  const id = /(?:^|\s)--?id[ =](\S+)/.exec(idText);
  const key = /(?:^|\s)--?key[ =](\S+)/.exec(idText);
  if (id && key) return {id: id[1], key: key[1]};
  return {id: idText, key: $('item-key').value.trim()};
}

// ---- making a drop ----

async function makeDrop(file) {
  if (busy) return;
  clearMessages();
  if (!file) return showError(TEXT.noFile);
  if (file.size > MAX_FILE_BYTES) return showError(TEXT.tooBig);
  setBusy(true);
  try {
    await sealAndUpload(file);
  } finally {
    setBusy(false);
    hideProgress();
  }
}

async function sealAndUpload(file) {
  showProgress('Sealing…', 0, 0);
  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch {
    return showError(TEXT.unreadable);
  }
  if (bytes.length > MAX_FILE_BYTES) return showError(TEXT.tooBig);
  const key = newKey();
  const envelope = await seal(packPayload(file.name, bytes), key);
  const reply = await request('POST', 'upload', envelope,
                              (loaded, total) => showProgress('Uploading…', loaded, total));
  if (reply.status === 0) return showError(TEXT.unreachable);
  if (reply.status === 413) return showError(TEXT.relayTooBig);
  if (reply.status === 507) return showError(TEXT.relayFull);
  if (reply.status !== 200) return showError(`The relay refused the upload (status ${reply.status}).`);
  if (!ITEM_ID.test(reply.body)) return showError(TEXT.oddId);
  showSent(reply.body, encodeUrlSafe(key));
}

function shellWord(text) {
  return /^[A-Za-z0-9._~:/@%+=-]+$/.test(text) ? text : `'${text.replace(/'/g, `'\\''`)}'`;
}

function showSent(id, keyText) {
  const base = relayBase();
  $('sent-link').value = `${base}/#id=${id}&key=${keyText}`;
  let command = `tavrin get -id ${id} -key ${keyText}`;
  if (base !== DEFAULT_HOST) command += ` -host ${shellWord(base)}`;
  $('sent-command').value = command;
  $('copy-status').textContent = '';
  $('sent').hidden = false;
  $('sent').focus();
}

async function copyField(button) {
  const field = $(button.dataset.copy);
  let copied = false;
  try {
    await navigator.clipboard.writeText(field.value);
    copied = true;
  } catch {
    field.select();
    copied = document.execCommand('copy');
  }
  $('copy-status').textContent = copied ? 'Copied.' : 'Select the text and copy it by hand.';
}

// ---- wiring ----

function wireDropZone() {
  const zone = $('drop-zone');
  zone.addEventListener('dragover', event => {
    event.preventDefault();
    zone.classList.add('over');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', event => {
    event.preventDefault();
    zone.classList.remove('over');
    if (event.dataTransfer.files.length > 0) $('file-input').files = event.dataTransfer.files;
  });
}

$('open-button').addEventListener('click', () => {
  if (pendingDrop) openDrop(pendingDrop);
});
$('receive-form').addEventListener('submit', event => {
  event.preventDefault();
  openDrop(typedDrop());
});
$('send-form').addEventListener('submit', event => {
  event.preventDefault();
  makeDrop($('file-input').files[0]);
});
$('save-button').addEventListener('click', saveFile);
for (const button of document.querySelectorAll('button.copy')) {
  button.addEventListener('click', () => copyField(button));
}
wireDropZone();
window.addEventListener('hashchange', takeFragment);
takeFragment();
