// Opening a drop, from a link or from a typed ID and key, and offering what was in it. A
// link is checked as soon as it arrives, and nothing is fetched until Open is pressed, so
// neither a broken link nor a link preview uses a drop up.
import {decodeUrlSafe, isKeyText, open} from './envelope.js';
import {savedName, shownText, unpackPayload} from './payload.js';
import {ITEM_ID, REPLY_TOO_BIG, request, UNREACHABLE} from './transfer.js';
import {$, clearError, hideProgress, placeStatus, setBusy, showBlocked, showError, showProgress} from './view.js';
import {formatSize, TEXT} from './words.js';

const TEXT_NAME = 'message.txt';

// The link's drop, kept in memory only, until it is opened or the tab closes: a failure
// that leaves the drop in place must leave Open working, though the fragment is gone.
let pending = null;
// What was opened: {url, name, saved}.
let opened = null;
let busy = false;

// Whether something opened here would be lost by leaving the page.
export function holdsUnsaved() {
  return opened !== null && !opened.saved;
}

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

function isWhole(drop) {
  return drop !== null && ITEM_ID.test(drop.id) && isKeyText(drop.key);
}

// Reads a link's fragment, once, and drops it from the address bar and the history entry.
// `problem` is why this browser cannot unlock anything here ({title, text}), or null.
// Returns whether there was a link.
export function takeFragment(problem) {
  if (location.hash.length <= 1) return false;
  const drop = parseFragment(location.hash);
  history.replaceState(null, '', location.pathname + location.search);
  // A page that holds an opened file asks before another link takes its place.
  if (holdsUnsaved() && !confirm(TEXT.replacing)) return true;
  forgetOpened();
  clearError();
  $('waiting').hidden = true;
  pending = null;
  if (problem !== null) {
    showBlocked(problem.title, `${problem.text} ${TEXT.stillWaiting} ${problem.then}`);
  } else if (!isWhole(drop)) {
    showBlocked(TEXT.cutLinkTitle, TEXT.cutLink);
  } else {
    showBlocked(null);
    pending = drop;
    $('waiting').hidden = false;
    $('open-button').focus();
  }
  return true;
}

async function openDrop(drop, button) {
  if (busy) return;
  clearError();
  placeStatus(button);
  if (!ITEM_ID.test(drop.id)) return showError(TEXT.badId);
  if (!isKeyText(drop.key)) return showError(TEXT.badKey);
  if (holdsUnsaved() && !confirm(TEXT.replacing)) return;
  forgetOpened();
  busy = true;
  setBusy(true);
  try {
    const usedUp = await fetchAndOpen(drop.id, decodeUrlSafe(drop.key));
    if (usedUp && drop === pending) {
      pending = null;
      placeStatus($('waiting'));
      $('waiting').hidden = true;
    }
  } finally {
    busy = false;
    setBusy(false);
    hideProgress();
  }
}

// What a failed download says; only a drop that was not there, or was handed out, is gone.
function failureText(status) {
  if (status === 404) return TEXT.gone;
  if (status === REPLY_TOO_BIG) return TEXT.replyTooBig;
  if (status === UNREACHABLE) return TEXT.unreachable;
  if (status === 429) return TEXT.busy;
  return TEXT.failedOpen(status);
}

// Fetches and opens one drop; resolves to whether the drop is used up (or was never there).
async function fetchAndOpen(id, key) {
  const downloading = fraction => showProgress('Downloading…', fraction);
  downloading(null);
  const reply = await request('GET', 'download/' + id, {onProgress: downloading}).done;
  if (reply.status === 200) {
    showProgress('Unlocking…', null);
    const plaintext = await open(reply.body.trim(), key);
    if (plaintext === null) {
      showError(TEXT.damaged);
    } else {
      showOpened(plaintext);
    }
    return true;
  }
  showError(failureText(reply.status));
  return reply.status === 404 || reply.status === REPLY_TOO_BIG;
}

// A file is offered for saving; short text is shown as well, and sealed text that is no
// file is shown as text, never interpreted.
function showOpened(plaintext) {
  const payload = unpackPayload(plaintext);
  if (payload === null) {
    return offer(plaintext, TEXT_NAME, new TextDecoder().decode(plaintext));
  }
  offer(payload.bytes, savedName(payload.name), shownText(payload.bytes));
}

function offer(bytes, name, text) {
  const blob = new Blob([bytes], {type: 'application/octet-stream'});
  opened = {url: URL.createObjectURL(blob), name, saved: false};
  const isText = text !== null;
  $('result-title').textContent = isText ? 'Your message' : 'Your file is ready';
  $('result-text').textContent = isText ?
      'It is no longer kept anywhere but on this page: copy it or save it now.' :
      `${name} (${formatSize(bytes.length)}). It is no longer kept anywhere but on this ` +
          'page: save it now.';
  $('result-message').textContent = text ?? '';
  $('result-message').hidden = !isText;
  $('copy-text-button').hidden = !isText;
  $('result-status').textContent = '';
  const save = $('save-button');
  save.textContent = `Save ${name}`;
  save.hidden = false;
  $('result').hidden = false;
  (isText ? $('result') : save).focus();
}

function forgetOpened() {
  if (opened) URL.revokeObjectURL(opened.url);
  opened = null;
  $('result').hidden = true;
}

function saveFile() {
  const link = document.createElement('a');
  link.href = opened.url;
  link.download = opened.name;
  link.click();
  opened.saved = true;
}

async function copyText() {
  try {
    await navigator.clipboard.writeText($('result-message').textContent);
    opened.saved = true;
    $('result-status').textContent = 'Copied.';
  } catch {
    $('result-status').textContent = 'Select the text and copy it by hand.';
  }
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

export function wireReceiving() {
  $('open-button').addEventListener('click', () => {
    if (pending) openDrop(pending, $('open-button'));
  });
  $('receive-form').addEventListener('submit', event => {
    event.preventDefault();
    openDrop(typedDrop(), $('receive-button'));
  });
  $('save-button').addEventListener('click', saveFile);
  $('copy-text-button').addEventListener('click', copyText);
}
