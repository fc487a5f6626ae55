// The page's own reckoning, run in Node on the page's modules themselves: the names files
// are saved under, what is shown as text, how large a file the relay's limit holds, and the
// lifetimes offered. WEB names the folder of the page's files.
import assert from 'node:assert/strict';
import path from 'node:path';
import {test} from 'node:test';
import {pathToFileURL} from 'node:url';

const WEB = process.env.WEB;
const load = file => import(pathToFileURL(path.join(WEB, file)).href);
const {newKey, seal} = await load('envelope.js');
const {packPayload, savedName, shownText} = await load('payload.js');
const {MAX_FILE_BYTES, largestFile, lifetimeChoices, readLimits} = await load('limits.js');
const {formatLifetime, formatSize} = await load('words.js');

const bytes = text => Buffer.byteLength(text);

test('saved names: the last element, controls replaced, cut to 244 bytes as get cuts', () => {
  const cases = [
    {name: 'report.pdf', saved: 'report.pdf'},
    {name: '../../etc/passwd', saved: 'passwd'},
    {name: 'C:\\Users\\me\\notes.txt', saved: 'notes.txt'},
    {name: 'dir/', saved: 'downloaded_file'},
    {name: '..', saved: 'downloaded_file'},
    {name: 'a\x1b[2Jb\u202etxt.exe', saved: 'a_[2Jb_txt.exe'},
    {name: 'a'.repeat(244), saved: 'a'.repeat(244)},
    {name: 'a'.repeat(245), saved: 'a'.repeat(244)},
    {name: 'a'.repeat(300) + '.tar.gz', saved: 'a'.repeat(241) + '.gz'},
    // A character is never split: the cut moves back to the start of the one it would cut.
    {
      name: 'x' +
          'ü'.repeat(147) + 'z.txt',
      saved: 'x' +
          'ü'.repeat(119) + '.txt'
    },
    {name: '€'.repeat(100), saved: '€'.repeat(81)},
    // An extension longer than 32 bytes is more likely part of the name.
    {
      name: 'a'.repeat(250) + '.' +
          'e'.repeat(32),
      saved: 'a'.repeat(244)
    },
    {
      name: 'a'.repeat(250) + '.' +
          'e'.repeat(31),
      saved: 'a'.repeat(212) + '.' +
          'e'.repeat(31)
    },
    // A name that starts with its only dot has no extension.
    {
      name: '.' +
          'b'.repeat(300),
      saved: '.' +
          'b'.repeat(243)
    },
  ];
  for (const c of cases) {
    const saved = savedName(c.name);
    assert.equal(saved, c.saved, JSON.stringify(c.name));
    assert.ok(bytes(saved) <= 244, c.name);
  }
});

test('short UTF-8 text is text; anything else is a file', () => {
  const encode = text => new TextEncoder().encode(text);
  const cases = [
    {bytes: encode('hunter2'), text: 'hunter2'},
    {bytes: encode('two\r\nlines\tand a tab ✓\n'), text: 'two\r\nlines\tand a tab ✓\n'},
    {bytes: encode('x'.repeat(65536)), text: 'x'.repeat(65536)},
    {bytes: encode('x'.repeat(65537)), text: null},
    {bytes: new Uint8Array(0), text: null},
    {bytes: Uint8Array.from([0x68, 0x69, 0xff]), text: null},  // not UTF-8
    {bytes: encode('nul\0inside'), text: null},
    {bytes: encode('escape \x1b[31m'), text: null},
    {bytes: encode('delete \x7f'), text: null},
  ];
  for (const c of cases) assert.equal(shownText(c.bytes), c.text, JSON.stringify(c.text));
});

// Whether a file of `size` bytes under `name`, sealed as the page seals it, fits in `limit`.
async function fits(limit, name, size) {
  const envelope = await seal(packPayload(name, new Uint8Array(size)), newKey());
  return envelope.length <= limit;
}

test('the largest file is the largest whose sealed upload the relay takes', async () => {
  for (const limit of [400, 300000, 300001, 300002, 300003, 1000003]) {
    for (const name of ['big.bin', 'ünïcödé <&>.txt', 'n'.repeat(200)]) {
      const largest = largestFile({maxUpload: limit, retention: null}, name);
      assert.ok(largest >= 0, `${limit} ${name}`);
      assert.ok(await fits(limit, name, largest), `${limit} ${name}: ${largest} fits`);
      assert.ok(!(await fits(limit, name, largest + 1)), `${limit} ${name}: one more does not`);
    }
  }
  assert.equal(largestFile({maxUpload: 50, retention: null}, 'big.bin'), -1);
  // The command line takes nothing larger, whatever the relay would.
  assert.equal(largestFile({maxUpload: 18643468, retention: null}, 'big.bin'), MAX_FILE_BYTES);
  assert.equal(largestFile({maxUpload: null, retention: null}, 'big.bin'), MAX_FILE_BYTES);
});

test('the limits are read from the page, and anything odd there counts as unsaid', () => {
  const page = content => ({querySelector: () => (content === null ? null : {content})});
  const cases = [
    {content: 'max_upload=300000 retention=7200', limits: {maxUpload: 300000, retention: 7200}},
    {content: ' retention=60  max_upload=0 ', limits: {maxUpload: 0, retention: 60}},
    {content: '', limits: {maxUpload: null, retention: null}},
    {content: null, limits: {maxUpload: null, retention: null}},
    {content: 'max_upload=-1 retention=0', limits: {maxUpload: null, retention: null}},
    {content: 'max_upload=1e6 retention=1h', limits: {maxUpload: null, retention: null}},
  ];
  for (const c of cases) assert.deepEqual(readLimits(page(c.content)), c.limits, c.content);
});

test('the lifetimes offered end with what the relay keeps at most', () => {
  const cases = [
    {retention: null, choices: [600, 3600, 86400, 604800], chosen: 86400},
    {retention: 300, choices: [300], chosen: 300},
    {retention: 3600, choices: [600, 3600], chosen: 3600},
    {retention: 7200, choices: [600, 3600, 7200], chosen: 7200},
    {retention: 86400, choices: [600, 3600, 86400], chosen: 86400},
    {retention: 2592000, choices: [600, 3600, 86400, 604800, 2592000], chosen: 86400},
  ];
  for (const c of cases) {
    const offered = lifetimeChoices({maxUpload: null, retention: c.retention});
    assert.deepEqual(offered, {choices: c.choices, chosen: c.chosen}, String(c.retention));
  }
});

test('sizes and times read as people write them', () => {
  const sizes = [
    [0, '0 bytes'], [1, '1 byte'], [1023, '1023 bytes'], [1024, '1 KB'], [1536, '1.5 KB'],
    [1572864, '1.5 MB'], [10485760, '10 MB']
  ];
  for (const [size, text] of sizes) assert.equal(formatSize(size), text);
  const times = [
    [1, '1 second'], [90, '90 seconds'], [600, '10 minutes'], [3600, '1 hour'],
    [5400, '90 minutes'], [86400, '1 day'], [129600, '36 hours'], [604800, '7 days']
  ];
  for (const [seconds, text] of times) assert.equal(formatLifetime(seconds), text);
});
