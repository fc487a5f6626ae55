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
  return JSON.stringify(text.replace(LONE_SURROGATE, '\ufffd')).replace(
      HTML_SENSITIVE, c => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
}

// The record for a file's name and bytes, as UTF-8 bytes ready to seal.
export function packPayload(name, bytes) {
  const text = '{"filename":' + jsonString(name) + ',"data":"' + encodeBase64(bytes) + '"}';
  return new TextEncoder().encode(text);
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

// The name a received file is offered under: the last element of the sender's name, with
// control and bidirectional characters replaced, so that a sender can neither pick the
// folder nor disguise the name.
export function savedName(name) {
  const last = name.split(/[/\\]/).pop().replace(UNSAFE_IN_NAME, '_');
  return last === '' || last === '.' || last === '..' ? 'downloaded_file' : last;
}
