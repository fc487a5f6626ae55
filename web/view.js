// The page's shared pieces of view: the status (progress and error) shown beside the button
// that started it, so that at any width it stays in sight, and the busy state of the buttons.
import {formatSize} from './words.js';

export const $ = id => document.getElementById(id);

// Screen readers hear the progress this often at most, besides its start and end.
const ANNOUNCE_EVERY_MS = 5000;
let lastAnnounced = 0;
let lastTitle = '';

// Puts the status right after `element` (the button, or the row of buttons, that started
// what it reports on).
export function placeStatus(element) {
  element.after($('status'));
}

export function showError(text) {
  $('error').textContent = text;
  $('error').hidden = false;
}

export function clearError() {
  $('error').hidden = true;
}

export function setBusy(on) {
  for (const button of document.querySelectorAll('button[type="submit"], #open-button')) {
    button.disabled = on;
  }
}

function announce(text, title = '') {
  lastAnnounced = Date.now();
  lastTitle = title;
  $('progress-announce').textContent = text;
}

// `title` with how far it has come: fraction null while unknown, `size` the bytes of the
// file itself (0 when not known yet).
export function showProgress(title, fraction, size = 0) {
  const bar = $('progress');
  let text = title;
  if (fraction === null) {
    bar.removeAttribute('value');  // indeterminate
  } else {
    bar.value = Math.min(100, fraction * 100);
    text += ` ${Math.floor(bar.value)}%` + (size > 0 ? ` of ${formatSize(size)}` : '');
  }
  $('progress-view').hidden = false;
  $('progress-text').textContent = text;
  if (title !== lastTitle || Date.now() - lastAnnounced >= ANNOUNCE_EVERY_MS) announce(text, title);
}

export function hideProgress() {
  if (!$('progress-view').hidden) announce('');
  $('progress-view').hidden = true;
}

// Says why the page cannot go on with what it was asked to do; a null title takes it away.
export function showBlocked(title, text = '') {
  $('blocked').hidden = title === null;
  $('blocked-title').textContent = title ?? '';
  $('blocked-text').textContent = text;
}
