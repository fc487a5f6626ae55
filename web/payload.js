// The payload record sealed inside an envelope, {"filename":...,"data":...}, written and
// read exactly as the command line does, and the name a received file is saved under.
import {decodeBase64, encodeBase64} from './envelope.js';

const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;
// Characters written as \u escapes so that the record is safe to embed in HTML, as the
// command line writes them.
const HTML_SENSITIVE = /[<>&\u2028\u2029]/g;
// C0 and C1 controls, DEL, and the characters that reorder text on screen.
const UNSAFE_IN_NAME = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

function jsonString(text) {
  return JSON.stringify(text.replace(LONE_SURROGATE, '\ufffd'))
      .replace(HTML_SENSITIVE, c => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
}

// The record for a file's name and bytes, as UTF-8 bytes ready to seal.
export function packPayload(name, bytes) {
  const text = '{"filename":' + jsonString(name) + ',"data":"' + encodeBase64(bytes) + '"}';
  return new TextEncoder().encode(text);
}

// What a record holds besides the name's JSON text and the data's base64 text.
const RECORD_FRAME = '{"filename":,"data":""}'.length;

// The most bytes a record of at most `recordBytes` can carry under `name`; -1 when not even
// an empty file fits.
export function largestData(recordBytes, name) {
  const chars = recordBytes - RECORD_FRAME - utf8Length(jsonString(name));
  return chars < 0 ? -1 : Math.floor(chars / 4) * 3;
}

// Which field a member name selects: the exact key, or the key ignoring letter case.
function fieldOf(memberName) {
  for (const field of ['filename', 'data']) {
    if (memberName === field || memberName.toLowerCase() === field) return field;
  }
  return null;
}

// The {name, bytes} of a record, or null when the plaintext is not one (it is then text
// to show as it is).
export function unpackPayload(plaintext) {
  let record;
  try {
    record = JSON.parse(new TextDecoder().decode(plaintext));
  } catch {
    return null;
  }
  const payload = {name: '', bytes: new Uint8Array(0)};
  if (record === null) return payload;
  if (typeof record !== 'object' || Array.isArray(record)) return null;
  for (const [member, value] of Object.entries(record)) {
    const field = fieldOf(member);
    if (field === null || (field === 'filename' && value === null)) continue;
    if (field === 'data' && value === null) {
      payload.bytes = new Uint8Array(0);
      continue;
    }
    if (typeof value !== 'string') return null;
    if (field === 'filename') {
      payload.name = value;
    } else {
      const bytes = decodeBase64(value.replace(/[\r\n]/g, ''));
      if (bytes === null) return null;
      payload.bytes = bytes;
    }
  }
  return payload;
}

// Chromium writes a download under its name and ".crdownload" until it is complete, and
// cancels it when that passes the 255 bytes most file systems allow in a name.
const MAX_NAME_BYTES = 255 - '.crdownload'.length;
// An extension longer than this is more likely part of the name; it is cut like the rest.
const MAX_KEPT_EXTENSION = 32;
// Records up to this size whose data reads as text are shown on the page as well.
const MAX_SHOWN_TEXT = 65536;
// Controls that plain text does not hold; tab and line breaks are text.
const NOT_TEXT = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/;

function utf8Length(text) {
  return new TextEncoder().encode(text).length;
}

// The name a received file is offered under: the last element of the sender's name, with
// control and bidirectional characters replaced, so that a sender can neither pick the
// folder nor disguise the name, and cut to what the browser can save, as `get` cuts it.
export function savedName(name) {
  const last = name.split(/[/\\]/).pop().replace(UNSAFE_IN_NAME, '_').replace(LONE_SURROGATE, '_');
  if (last === '' || last === '.' || last === '..') return 'downloaded_file';
  return cutToLimit(last, MAX_NAME_BYTES);
}

// `name` cut to `limit` UTF-8 bytes, keeping its extension and never splitting a character.
function cutToLimit(name, limit) {
  const bytes = new TextEncoder().encode(name);
  if (bytes.length <= limit) return name;
  const dot = name.lastIndexOf('.');
  // The extension is kept only when some of the name fits beside it.
  const extension =
      dot > 0 && utf8Length(name.slice(dot)) <= MAX_KEPT_EXTENSION ? name.slice(dot) : '';
  let stemEnd = limit - utf8Length(extension);
  while (stemEnd > 0 && (bytes[stemEnd] & 0xc0) === 0x80) stemEnd--;
  return new TextDecoder().decode(bytes.subarray(0, stemEnd)) + extension;
}

// The bytes as text when they are short UTF-8 text that can be shown as it is, or null.
export function shownText(bytes) {
  if (bytes.length === 0 || bytes.length > MAX_SHOWN_TEXT) return null;
  let text;
  try {
    text = new TextDecoder('utf-8', {fatal: true, ignoreBOM: true}).decode(bytes);
  } catch {
    return null;
  }
  return NOT_TEXT.test(text) ? null : text;
}
