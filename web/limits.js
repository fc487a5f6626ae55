// What the site that served the page accepts: the largest upload and the longest time it keeps
// a drop, written into the page as <meta name="tavrin-limits" content="max_upload=...
// retention=..."> (upload in bytes of sealed text, retention in seconds). A page without them
// assumes what the command line does.
import {largestPlaintext} from './envelope.js';
import {largestData} from './payload.js';

// The largest file the command line sends, so that whatever the page sends opens there too.
export const MAX_FILE_BYTES = 10485760;
// The lifetimes offered, in seconds: ten minutes, an hour, a day, a week.
const LIFETIMES = [600, 3600, 86400, 604800];
const DEFAULT_LIFETIME = 86400;

// {maxUpload, retention}: numbers, or null for what the page does not say.
export function readLimits(doc) {
  const limits = {maxUpload: null, retention: null};
  const meta = doc.querySelector('meta[name="tavrin-limits"]');
  for (const field of (meta?.content ?? '').split(/\s+/)) {
    const [name, value] = field.split('=');
    if (!/^\d{1,15}$/.test(value ?? '')) continue;
    if (name === 'max_upload') limits.maxUpload = Number(value);
    if (name === 'retention' && Number(value) > 0) limits.retention = Number(value);
  }
  return limits;
}

// The most bytes a file under `name` may hold to be sent here; -1 when nothing fits.
export function largestFile(limits, name) {
  if (limits.maxUpload === null) return MAX_FILE_BYTES;
  return Math.min(MAX_FILE_BYTES, largestData(largestPlaintext(limits.maxUpload), name));
}

// The lifetimes to offer, in seconds, none longer than the site keeps anything (the
// retention itself comes last when it is not one of them), and the one chosen at first.
export function lifetimeChoices(limits) {
  const {retention} = limits;
  if (retention === null) return {choices: LIFETIMES, chosen: DEFAULT_LIFETIME};
  const choices = LIFETIMES.filter(seconds => seconds < retention);
  choices.push(retention);
  return {choices, chosen: Math.min(DEFAULT_LIFETIME, retention)};
}

// How long a drop sent with `lifetime` waits: the site keeps nothing past its retention.
export function keptFor(limits, lifetime) {
  return limits.retention === null ? lifetime : Math.min(lifetime, limits.retention);
}
