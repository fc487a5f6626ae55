// The sealed envelope as the command line makes it: AES-256-GCM under a 32-byte key, the
// 12-byte nonce first and the 16-byte tag last, carried as URL-safe base64 with padding.
// The key text is the key in the same alphabet (44 characters ending in one "=").

const NONCE_BYTES = 12;
const TAG_BYTES = 16;
const KEY_BYTES = 32;
// Bytes per call into the string built-ins, a multiple of 3 so that pieces join cleanly.
const PIECE = 3 * 16384;

const STANDARD_BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;
const URL_SAFE_BASE64 = /^[A-Za-z0-9_-]*={0,2}$/;

// Standard padded base64 of a byte array of any size.
export function encodeBase64(bytes) {
  const parts = [];
  for (let start = 0; start < bytes.length; start += PIECE) {
    parts.push(btoa(String.fromCharCode.apply(null, bytes.subarray(start, start + PIECE))));
  }
  return parts.join('');
}

// The bytes of standard padded base64 text, or null when the text is not that.
export function decodeBase64(text) {
  if (text.length % 4 !== 0 || !STANDARD_BASE64.test(text)) return null;
  const bytes = new Uint8Array(decodedLength(text));
  let filled = 0;
  const chars = (PIECE / 3) * 4;
  for (let start = 0; start < text.length; start += chars) {
    const piece = atob(text.slice(start, start + chars));
    for (let i = 0; i < piece.length; i++) bytes[filled++] = piece.charCodeAt(i);
  }
  return bytes;
}

function decodedLength(text) {
  let padding = 0;
  if (text.endsWith('==')) {
    padding = 2;
  } else if (text.endsWith('=')) {
    padding = 1;
  }
  return (text.length / 4) * 3 - padding;
}

export function encodeUrlSafe(bytes) {
  return encodeBase64(bytes).replace(/\+/g, '-').replace(/\//g, '_');
}

export function decodeUrlSafe(text) {
  if (!URL_SAFE_BASE64.test(text)) return null;
  return decodeBase64(text.replace(/-/g, '+').replace(/_/g, '/'));
}

// Whether text is key text: the form the command line prints, checked before anything is
// fetched so that a mistyped key never uses an item up.
export function isKeyText(text) {
  const key = decodeUrlSafe(text);
  return key !== null && key.length === KEY_BYTES;
}

// The most plaintext bytes an envelope text of at most `chars` characters can seal.
export function largestPlaintext(chars) {
  return Math.floor(chars / 4) * 3 - NONCE_BYTES - TAG_BYTES;
}

export function newKey() {
  return crypto.getRandomValues(new Uint8Array(KEY_BYTES));
}

function importKey(key) {
  return crypto.subtle.importKey('raw', key, 'AES-GCM', false, ['encrypt', 'decrypt']);
}

// Seals plaintext bytes under key; resolves to the envelope text.
export async function seal(plaintext, key) {
  const nonce = crypto.getRandomValues(new Uint8Array(NONCE_BYTES));
  const cipher = await crypto.subtle.encrypt(
      {name: 'AES-GCM', iv: nonce, tagLength: TAG_BYTES * 8}, await importKey(key), plaintext);
  const sealed = new Uint8Array(NONCE_BYTES + cipher.byteLength);
  sealed.set(nonce);
  sealed.set(new Uint8Array(cipher), NONCE_BYTES);
  return encodeUrlSafe(sealed);
}

// Opens envelope text with key; resolves to the plaintext bytes, or to null when the text
// is not an envelope or does not open under this key (wrong key or damaged).
export async function open(envelopeText, key) {
  const sealed = decodeUrlSafe(envelopeText);
  if (sealed === null || sealed.length < NONCE_BYTES + TAG_BYTES) return null;
  try {
    const plain = await crypto.subtle.decrypt(
        {name: 'AES-GCM', iv: sealed.subarray(0, NONCE_BYTES), tagLength: TAG_BYTES * 8},
        await importKey(key), sealed.subarray(NONCE_BYTES));
    return new Uint8Array(plain);
  } catch {
    return null;
  }
}
