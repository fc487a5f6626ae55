// Requests to the site that served the page, through XMLHttpRequest, the browser API that
// reports upload progress.

// The envelope text of the largest file the command line sends is about 18.7 MB; a reply
// longer than this is no drop and is not taken in.
const MAX_REPLY_CHARS = 24 << 20;
// A transfer that makes no progress for this long is given up: the site is gone.
const STALL_MS = 60000;

// What a request came to besides a reply with a status.
export const UNREACHABLE = 0;
export const REPLY_TOO_BIG = -1;
export const CANCELLED = -2;

// Starts one request; `body` null for none. Returns {done, cancel}: `done` resolves to
// {status, body} for a reply, or to {status} of UNREACHABLE (no connection, or a stall),
// REPLY_TOO_BIG or CANCELLED. onProgress(fraction) hears how far the body (or the reply)
// has come, with fraction null while the total is unknown.
export function request(method, path, {body = null, headers = {}, onProgress = () => {}} = {}) {
  const xhr = new XMLHttpRequest();
  let finish;
  const done = new Promise(resolve => finish = resolve);
  let stall = 0;
  const end = result => {
    clearTimeout(stall);
    finish(result);
  };
  const giveUpAfterStall = () => {
    clearTimeout(stall);
    stall = setTimeout(() => {
      xhr.abort();
      end({status: UNREACHABLE});
    }, STALL_MS);
  };
  xhr.open(method, path);
  xhr.responseType = 'text';
  const progressOf = body !== null ? xhr.upload : xhr;
  progressOf.onprogress = event => {
    if (body === null && event.loaded > MAX_REPLY_CHARS) {
      xhr.abort();
      end({status: REPLY_TOO_BIG});
      return;
    }
    giveUpAfterStall();
    onProgress(event.lengthComputable && event.total > 0 ? event.loaded / event.total : null);
  };
  xhr.onprogress ??= giveUpAfterStall;  // an upload's reply counts as progress too
  xhr.onload = () => end({status: xhr.status, body: xhr.responseText});
  xhr.onerror = () => end({status: UNREACHABLE});
  giveUpAfterStall();
  for (const [name, value] of Object.entries(headers)) xhr.setRequestHeader(name, value);
  if (body !== null) xhr.setRequestHeader('Content-Type', 'text/plain');
  xhr.send(body);
  const cancel = () => {
    xhr.abort();
    end({status: CANCELLED});
  };
  return {done, cancel};
}

// The form of the drop IDs this site hands out.
export const ITEM_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
