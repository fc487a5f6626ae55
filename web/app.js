// The page: opens a drop from a link or a typed ID and key, and makes one from a file or a
// typed message. Everything secret stays in this browser; the site sees sealed bytes only.
import {readLimits} from './limits.js';
import {holdsUnsaved, takeFragment, wireReceiving} from './receive.js';
import {wireSending} from './send.js';
import {$, showBlocked} from './view.js';
import {TEXT} from './words.js';

// Why this browser cannot seal or open anything here, or null. Browsers give a page
// WebCrypto only in a secure context (HTTPS, or a name of this computer itself); without
// it an Open would use the drop up and then fail, so nothing is offered at all.
function cryptoProblem() {
  if (!window.isSecureContext) {
    return {title: TEXT.insecureTitle, text: TEXT.insecure, then: TEXT.linkSecurely};
  }
  if (!globalThis.crypto?.subtle) return {title: TEXT.insecureTitle, text: TEXT.noCrypto, then: ''};
  return null;
}

// A link shows only what its receiver needs; sending is one click away.
function showReceiving() {
  $('send').hidden = true;
  $('show-send').hidden = false;
}

function onLink(problem) {
  if (takeFragment(problem)) showReceiving();
}

const problem = cryptoProblem();
if (problem !== null) {
  for (const id of ['send', 'by-code']) $(id).hidden = true;
  window.addEventListener('hashchange', () => takeFragment(problem));
  if (!takeFragment(problem)) {
    const then = problem.then && TEXT.openSecurely;
    showBlocked(problem.title, `${problem.text} ${then}`.trim());
  }
} else {
  wireReceiving();
  wireSending(readLimits(document));
  $('show-send').addEventListener('click', () => {
    $('show-send').hidden = true;
    $('send').hidden = false;
    $('file-input').focus();
  });
  window.addEventListener('hashchange', () => onLink(null));
  onLink(null);
}

// Leaving the page loses what was opened and not yet saved: the drop is gone from the site.
window.addEventListener('beforeunload', event => {
  if (!holdsUnsaved()) return;
  event.preventDefault();
  event.returnValue = '';
});
