// Making a drop from a chosen file or a typed message: sealed here under a fresh key,
// uploaded with the chosen lifetime, and shown as a link. The form is cleared once the drop
// exists, so that pressing again does not make a second one by accident.
import {encodeUrlSafe, newKey, seal} from './envelope.js';
import {keptFor, largestFile, lifetimeChoices} from './limits.js';
import {packPayload} from './payload.js';
import {CANCELLED, ITEM_ID, request, UNREACHABLE} from './transfer.js';
import {$, clearError, hideProgress, placeStatus, setBusy, showError, showProgress} from './view.js';
import {formatLifetime, formatMoment, formatSize, TEXT} from './words.js';

const DEFAULT_HOST = 'http://localhost:8080';
// The name a typed message travels under when the sender gives none, as `send -name` would.
const TEXT_NAME = 'message.txt';
// The request header of `send -expire`: the longest the site may keep the drop, in seconds.
const EXPIRE_HEADER = 'Tavrin-Expire-After';

let limits = null;
let cancelUpload = null;

// What the form holds to send: {name, size, read()}, or {error}.
function chosenContent() {
  const file = $('file-input').files[0];
  const text = $('text-input').value;
  const hasText = text.trim() !== '';
  if (file && hasText) return {error: TEXT.fileAndText};
  if (file) {
    const read = async () => new Uint8Array(await file.arrayBuffer());
    return {name: file.name, size: file.size, read};
  }
  if (!hasText) return {error: TEXT.nothingToSend};
  const bytes = new TextEncoder().encode(text);
  const name = $('text-name').value.trim() || TEXT_NAME;
  return {name, size: bytes.length, read: async () => bytes};
}

async function makeDrop() {
  if (cancelUpload) return;
  clearError();
  $('sent').hidden = true;
  placeStatus($('send-actions'));
  const content = chosenContent();
  if (content.error) return showError(content.error);
  const largest = largestFile(limits, content.name);
  if (content.size > largest) return showError(TEXT.tooBig(Math.max(largest, 0)));
  setBusy(true);
  try {
    await sealAndUpload(content, largest);
  } finally {
    setBusy(false);
    hideProgress();
  }
}

async function sealAndUpload(content, largest) {
  showProgress('Locking…', null);
  let bytes;
  try {
    bytes = await content.read();
  } catch {
    return showError(TEXT.unreadable);
  }
  if (bytes.length > largest) return showError(TEXT.tooBig(Math.max(largest, 0)));
  const key = newKey();
  const envelope = await seal(packPayload(content.name, bytes), key);
  const lifetime = Number($('lifetime').value);
  const upload = request('POST', 'upload', {
    body: envelope,
    headers: {[EXPIRE_HEADER]: String(lifetime)},
    onProgress: fraction => showProgress('Sending…', fraction, bytes.length),
  });
  cancelUpload = upload.cancel;
  $('cancel-button').hidden = false;
  const reply = await upload.done;
  cancelUpload = null;
  $('cancel-button').hidden = true;
  if (reply.status === CANCELLED) return showError(TEXT.cancelled);
  if (reply.status === UNREACHABLE) return showError(TEXT.unreachable);
  if (reply.status === 413) return showError(TEXT.siteTooBig);
  if (reply.status === 507) return showError(TEXT.siteFull);
  if (reply.status !== 200) return showError(TEXT.failedSend(reply.status));
  if (!ITEM_ID.test(reply.body)) return showError(TEXT.oddId);
  for (const field of ['file-input', 'text-input', 'text-name']) $(field).value = '';
  showSent(reply.body, encodeUrlSafe(key), keptFor(limits, lifetime));
}

// The page's own address without the fragment or a trailing slash: what `-host` takes.
function siteBase() {
  return (location.origin + location.pathname).replace(/\/+$/, '');
}

function shellWord(text) {
  return /^[A-Za-z0-9._~:/@%+=-]+$/.test(text) ? text : `'${text.replace(/'/g, `'\\''`)}'`;
}

function showSent(id, keyText, seconds) {
  const base = siteBase();
  $('sent-link').value = `${base}/#id=${id}&key=${keyText}`;
  let command = `tavrin get -id ${id} -key ${keyText}`;
  if (base !== DEFAULT_HOST) command += ` -host ${shellWord(base)}`;
  $('sent-command').value = command;
  const until = new Date(Date.now() + seconds * 1000);
  const time = document.createElement('time');
  time.dateTime = until.toISOString();
  time.textContent = formatMoment(until);
  $('sent-until')
      .replaceChildren('It waits until ', time, '. If nobody opens it by then, it is deleted.');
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

function showLifetimes() {
  const {choices, chosen} = lifetimeChoices(limits);
  $('lifetime').replaceChildren(...choices.map(seconds => {
    const option = new Option(formatLifetime(seconds), String(seconds));
    option.selected = seconds === chosen;
    return option;
  }));
}

function showLimits() {
  const largest = Math.max(largestFile(limits, TEXT_NAME), 0);
  $('file-limit').textContent = `(up to ${formatSize(largest)})`;
  let about = `A drop holds at most ${largest} bytes (a name takes some of the room).`;
  if (limits.retention !== null) {
    about += ` This relay keeps a drop for at most ${formatLifetime(limits.retention)}.`;
  }
  $('about-limits').textContent = about;
}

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

export function wireSending(siteLimits) {
  limits = siteLimits;
  showLifetimes();
  showLimits();
  $('send-form').addEventListener('submit', event => {
    event.preventDefault();
    makeDrop();
  });
  $('cancel-button').addEventListener('click', () => cancelUpload?.());
  for (const button of document.querySelectorAll('button.copy')) {
    button.addEventListener('click', () => copyField(button));
  }
  wireDropZone();
}
