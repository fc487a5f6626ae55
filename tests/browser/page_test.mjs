// The relay's page in headless Chromium against a real relay on loopback: drops travel
// between the page and the command line both ways, byte for byte; the link alone uses
// nothing up; every failure says what happened; and the page breaks no policy, talks to
// nobody but the relay and never lets the key out of the browser (checked on the browser's
// own network log).
//
// Environment: TAVRIN (the binary), CHROMIUM (the browser), SCREENSHOTS (a folder for the
// pictures of the page's views, as shown in the README).
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';

import {chromium} from 'playwright-core';

const TAVRIN = process.env.TAVRIN;
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const SCREENSHOTS = process.env.SCREENSHOTS;
const MiB = 1024 * 1024;

const TEXT = {
  gone: 'This file is not on the relay. It has expired, or it was already opened.',
  damaged: 'The file could not be opened: the key is wrong, or the file was damaged.',
  unreachable: 'The relay cannot be reached. Check the connection and try again.',
  badKey: 'That is not a drop key. A key has 44 characters and ends with "=".',
  tooBig: 'The file is larger than 10 MiB, the most a drop can hold.',
};

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrin-browser-'));
let browser;
let relay;

// ---- a relay, the command line, envelopes made by hand ----

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

function accepts(port) {
  return new Promise(resolve => {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });
}

async function startRelay({webPage = true} = {}) {
  const dir = fs.mkdtempSync(path.join(scratch, 'relay-'));
  const port = await freePort();
  fs.writeFileSync(path.join(dir, 'tavrin.json'), JSON.stringify({
    port: String(port),
    storage_path: path.join(dir, 'uploads'),
    max_file_size: 20 * MiB,
    web_page: webPage,
  }));
  const child = spawn(TAVRIN, ['server', '-config', path.join(dir, 'tavrin.json')],
                      {cwd: dir, stdio: ['ignore', 'ignore', 'inherit']});
  for (let i = 0; i < 200 && !(await accepts(port)); i++) {
    await new Promise(resolve => setTimeout(resolve, 50));
  }
  assert.ok(await accepts(port), 'the relay listens');
  return {
    base: `http://127.0.0.1:${port}`,
    origin: `http://127.0.0.1:${port}`,
    stop: () => child.kill('SIGKILL'),
  };
}

// Runs tavrin; resolves to {status, stdout}.
function tavrin(args, {cwd = scratch, input = ''} = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(TAVRIN, args, {cwd, stdio: ['pipe', 'pipe', 'inherit']});
    const out = [];
    child.stdout.on('data', chunk => out.push(chunk));
    child.on('error', reject);
    child.on('close', status => resolve({status, stdout: Buffer.concat(out).toString()}));
    child.stdin.end(input);
  });
}

// Sends a file with `tavrin send -link`; resolves to the link, the ID and the key.
async function sendFromCommandLine(file) {
  const {status, stdout} = await tavrin(['send', '-file', file, '-host', relay.base, '-link']);
  assert.equal(status, 0, stdout);
  const lines = stdout.trimEnd().split('\n');
  const link = lines[lines.length - 1];
  const id = /^ID: {2}(\S+)$/m.exec(stdout)[1];
  const key = /^KEY: (\S+)$/m.exec(stdout)[1];
  assert.equal(link, `${relay.base}/#id=${id}&key=${key}`);
  return {link, id, key};
}

function keyText(key) {
  return key.toString('base64url') + '=';
}

// Envelope text as `send` makes it, of any plaintext, optionally with one byte flipped.
function envelopeOf(plaintext, key, {tamper = false} = {}) {
  const nonce = crypto.randomBytes(12);
  const cipher = crypto.createCipheriv('aes-256-gcm', key, nonce);
  const sealed = Buffer.concat([nonce, cipher.update(plaintext), cipher.final(), cipher.getAuthTag()]);
  if (tamper) sealed[Math.floor(sealed.length / 2)] ^= 0x01;
  const text = sealed.toString('base64url');
  return text + '='.repeat((4 - (text.length % 4)) % 4);
}

async function upload(envelope) {
  const reply = await fetch(`${relay.base}/upload`, {method: 'POST', body: envelope});
  assert.equal(reply.status, 200);
  return reply.text();
}

// ---- the page, watched ----

// A fresh page whose console, policy violations and network requests are recorded.
async function watchedPage({width = 1024, height = 768, colorScheme = 'light'} = {}) {
  const context = await browser.newContext(
      {acceptDownloads: true, viewport: {width, height}, colorScheme});
  const page = await context.newPage();
  const log = {requests: [], headers: [], problems: []};
  const cdp = await context.newCDPSession(page);
  cdp.on('Network.requestWillBeSent', event => log.requests.push(event));
  cdp.on('Network.requestWillBeSentExtraInfo', event => log.headers.push(event.headers));
  await cdp.send('Network.enable', {maxPostDataSize: 64 * MiB});
  page.on('console', message => {
    if (message.type() === 'error') log.problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', error => log.problems.push(`page error: ${error.message}`));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', event => {
      console.error(`policy violation: ${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], {origin: relay.origin});
  return {page, log, close: () => context.close()};
}

function postDataOf(request) {
  if (request.postData) return request.postData;
  if (!request.postDataEntries) return '';
  return request.postDataEntries.map(entry => Buffer.from(entry.bytes ?? '', 'base64').toString())
      .join('');
}

// The checks every path of the page must pass. `expected404` counts the replies of 404 the
// test provoked on purpose, which Chromium reports on the console as a failed load.
function assertClean(log, keys, {expected404 = 0} = {}) {
  const notFound = log.problems.filter(p => /status of 404/.test(p));
  assert.equal(notFound.length, expected404, notFound.join('\n'));
  assert.deepEqual(log.problems.filter(p => !/status of 404/.test(p)), []);
  for (const event of log.requests) {
    const {url} = event.request;
    assert.ok(url.startsWith(relay.origin + '/') || url.startsWith(`blob:${relay.origin}/`),
              `request to the relay only: ${url}`);
    const sent = [url, JSON.stringify(event.request.headers), postDataOf(event.request)];
    for (const key of keys) {
      for (const part of sent) assert.ok(!part.includes(key), `the key left the browser: ${url}`);
    }
  }
  for (const headers of log.headers) {
    for (const key of keys) assert.ok(!JSON.stringify(headers).includes(key));
  }
}

async function shot(page, name) {
  if (!SCREENSHOTS) return;
  fs.mkdirSync(SCREENSHOTS, {recursive: true});
  await page.screenshot({path: path.join(SCREENSHOTS, `${name}.png`), fullPage: true});
}

async function errorText(page) {
  const alert = page.getByRole('alert');
  await alert.waitFor();
  return alert.textContent();
}

// Opens a link in the page with the keyboard alone and saves the file; resolves to the
// saved name and bytes.
async function openAndSave(page, link, screenshot) {
  await page.goto(link);
  await page.getByRole('heading', {name: 'A file is waiting for you'}).waitFor();
  assert.equal(new URL(page.url()).hash, '', 'the fragment left the address bar');
  if (screenshot) await shot(page, 'waiting');
  await page.keyboard.press('Enter');  // the Open button has the focus
  const save = page.getByRole('button', {name: /^Save /});
  await save.waitFor();
  if (screenshot) await shot(page, 'file-ready');
  const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
  const saved = path.join(scratch, `saved-${crypto.randomUUID()}`);
  await download.saveAs(saved);
  return {name: download.suggestedFilename(), bytes: fs.readFileSync(saved)};
}

before(async () => {
  assert.ok(TAVRIN, 'TAVRIN names the binary');
  relay = await startRelay();
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ['--no-sandbox', '--headless', '--disable-gpu', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
  relay?.stop();
  fs.rmSync(scratch, {recursive: true, force: true});
});

// ---- the cases ----

test('a file sent from the command line opens in the page, byte for byte', async () => {
  const cases = [
    {name: 'empty.txt', bytes: Buffer.alloc(0)},
    {name: 'one.bin', bytes: Buffer.from([0xa7])},
    {name: 'random.bin', bytes: crypto.randomBytes(MiB)},
    {name: 'ten-mib.bin', bytes: crypto.randomBytes(10 * MiB)},
    {name: 'résumé ✓\x07\x1b[31m\u202eexe.txt', bytes: Buffer.from('named oddly'),
     saved: 'résumé ✓__[31m_exe.txt'},
  ];
  for (const [index, c] of cases.entries()) {
    const dir = fs.mkdtempSync(path.join(scratch, 'send-'));
    const file = path.join(dir, c.name);
    fs.writeFileSync(file, c.bytes);
    const {link, key} = await sendFromCommandLine(file);
    const {page, log, close} = await watchedPage();
    const saved = await openAndSave(page, link, index === 2);
    assert.equal(saved.name, c.saved ?? c.name, c.name);
    assert.ok(saved.bytes.equals(c.bytes), `${c.name}: the saved bytes are the sent ones`);
    assertClean(log, [key]);
    await close();
  }
});

test('a file sent from the page opens with tavrin get, from its ID and key or its link', async () => {
  for (const by of ['id and key', 'link on standard input']) {
    const bytes = crypto.randomBytes(300 * 1024 + 7);
    const {page, log, close} = await watchedPage();
    await page.goto(relay.base + '/');
    await page.getByLabel('File (at most 10 MiB)').setInputFiles(
        {name: 'from the browser.bin', mimeType: 'application/octet-stream', buffer: bytes});
    await page.getByRole('button', {name: 'Seal and upload'}).click();
    const linkField = page.getByLabel('Link', {exact: true});
    await linkField.waitFor();
    const link = await linkField.inputValue();
    const command = await page.getByLabel('From the command line').inputValue();
    const [, id, key] = /^tavrin get -id (\S+) -key (\S+) -host (\S+)$/.exec(command);
    assert.equal(command.split(' -host ')[1], relay.base);
    assert.equal(link, `${relay.base}/#id=${id}&key=${key}`);
    if (by === 'id and key') await shot(page, 'sent');

    const cwd = fs.mkdtempSync(path.join(scratch, 'get-'));
    const args = by === 'id and key' ? ['get', '-id', id, '-key', key, '-host', relay.base]
                                     : ['get', '-link', '-'];
    const {status, stdout} = await tavrin(args, {cwd, input: link + '\n'});
    assert.equal(status, 0, stdout);
    const got = fs.readFileSync(path.join(cwd, 'downloaded_from the browser.bin'));
    assert.ok(got.equals(bytes), `${by}: tavrin get saved the bytes the page sealed`);
    // The log holds the upload's body, so the key check below covers it.
    const uploads = log.requests.filter(e => e.request.method === 'POST');
    assert.equal(uploads.length, 1);
    assert.ok(postDataOf(uploads[0].request).length > bytes.length, 'the sealed body is logged');
    assertClean(log, [key]);
    await close();
  }
});

test('the link alone uses nothing up, and a second opening finds the file gone', async () => {
  const dir = fs.mkdtempSync(path.join(scratch, 'once-'));
  const file = path.join(dir, 'once.txt');
  fs.writeFileSync(file, 'only once');
  const {link, key} = await sendFromCommandLine(file);
  for (let preview = 0; preview < 2; preview++) {  // link previewers and scanners
    const {page, log, close} = await watchedPage();
    await page.goto(link);
    await page.waitForLoadState('networkidle');
    assert.ok(log.requests.every(e => !e.request.url.includes('/download/')), 'nothing fetched');
    await close();
  }
  const first = await watchedPage();
  const saved = await openAndSave(first.page, link, false);
  assert.equal(saved.bytes.toString(), 'only once');
  assertClean(first.log, [key]);
  await first.close();

  const second = await watchedPage();
  await second.page.goto(link);
  await second.page.getByRole('button', {name: 'Open', exact: true}).click();
  assert.equal(await errorText(second.page), TEXT.gone);
  await shot(second.page, 'gone');
  assertClean(second.log, [key], {expected404: 1});
  await second.close();
});

test('a wrong key, a damaged file and a mistyped key each say so', async () => {
  const key = crypto.randomBytes(32);
  const record = Buffer.from('{"filename":"x.txt","data":"eA=="}');
  const otherKey = keyText(crypto.randomBytes(32));
  const cases = [
    {what: 'wrong key', envelope: envelopeOf(record, key), key: otherKey, text: TEXT.damaged},
    {what: 'damaged', envelope: envelopeOf(record, key, {tamper: true}), key: keyText(key),
     text: TEXT.damaged},
    {what: 'not base64', envelope: 'not*an*envelope', key: keyText(key), text: TEXT.damaged},
  ];
  for (const c of cases) {
    const id = await upload(c.envelope);
    const {page, log, close} = await watchedPage();
    await page.goto(`${relay.base}/#id=${id}&key=${c.key}`);
    await page.getByRole('button', {name: 'Open', exact: true}).click();
    assert.equal(await errorText(page), c.text, c.what);
    assertClean(log, [c.key]);
    await close();
  }

  // A key that is no key at all is refused before anything is fetched: the item stays.
  const id = await upload(envelopeOf(record, key));
  const {page, log, close} = await watchedPage();
  await page.goto(relay.base + '/');
  await page.getByLabel('ID').fill(id);
  await page.getByLabel('Key').fill(keyText(key).slice(0, 20));
  await page.getByRole('button', {name: 'Open this drop'}).click();
  assert.equal(await errorText(page), TEXT.badKey);
  await page.getByLabel('Key').fill(keyText(key));
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('button', {name: 'Open this drop'}).click().then(
        () => page.getByRole('button', {name: 'Save x.txt'}).click()),
  ]);
  assert.equal(download.suggestedFilename(), 'x.txt');
  assertClean(log, [keyText(key)]);
  await close();
});

test('a file over 10 MiB is refused before anything is sealed or sent', async () => {
  const {page, log, close} = await watchedPage();
  await page.goto(relay.base + '/');
  await page.getByLabel('File (at most 10 MiB)').setInputFiles(
      {name: 'big.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(10 * MiB + 1)});
  await page.getByRole('button', {name: 'Seal and upload'}).click();
  assert.equal(await errorText(page), TEXT.tooBig);
  assert.ok(log.requests.every(e => e.request.method !== 'POST'), 'nothing uploaded');
  assertClean(log, []);
  await close();
});

test('sealed text that is no file is shown as text, never as HTML', async () => {
  const key = crypto.randomBytes(32);
  const text = '<b id="planted">bold?</b><img src=x onerror="document.title=1"> & more';
  const id = await upload(envelopeOf(Buffer.from(text), key));
  const {page, log, close} = await watchedPage();
  await page.goto(`${relay.base}/#id=${id}&key=${keyText(key)}`);
  await page.getByRole('button', {name: 'Open', exact: true}).click();
  await page.getByRole('heading', {name: 'Message'}).waitFor();
  assert.equal(await page.locator('pre').textContent(), text);
  assert.equal(await page.locator('#planted').count(), 0);
  assertClean(log, [keyText(key)]);
  await close();
});

test('a relay that cannot be reached is named as such', async () => {
  const gone = await startRelay();
  const {page, log, close} = await watchedPage();
  await page.goto(gone.base + '/');
  gone.stop();
  const key = keyText(crypto.randomBytes(32));
  await page.getByLabel('ID').fill(`tavrin get -id ${crypto.randomUUID()} -key ${key}`);
  await page.getByRole('button', {name: 'Open this drop'}).click();
  assert.equal(await errorText(page), TEXT.unreachable);
  // A kept connection to the stopping relay is reset rather than refused: both are a
  // relay that cannot be reached, which Chromium logs on the console of its own accord.
  assert.deepEqual(log.problems.filter(p => !/ERR_CONNECTION_(REFUSED|RESET)/.test(p)), []);
  await close();
});

test('the page reads at 320 px and in the dark scheme', async () => {
  for (const colorScheme of ['light', 'dark']) {
    const {page, log, close} = await watchedPage({width: 320, height: 640, colorScheme});
    await page.goto(relay.base + '/');
    await page.getByLabel('File (at most 10 MiB)').setInputFiles(
        {name: 'note.txt', mimeType: 'text/plain', buffer: Buffer.from('hello')});
    await page.getByRole('button', {name: 'Seal and upload'}).click();
    const link = page.getByLabel('Link', {exact: true});
    await link.waitFor();
    await page.getByRole('button', {name: 'Copy link'}).click();
    await page.getByText('Copied.').waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), await link.inputValue());
    const overflow = await page.evaluate(
        () => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.equal(overflow, 0, `${colorScheme}: nothing sticks out sideways`);
    await shot(page, `narrow-${colorScheme}`);
    assertClean(log, []);
    await close();
  }
});

test('the watcher itself sees policy violations', async () => {
  const {page, log, close} = await watchedPage();
  await page.goto(relay.base + '/');
  await page.evaluate(() => {
    const script = document.createElement('script');
    script.textContent = 'window.inlineRan = true';
    document.body.append(script);
    return fetch('http://127.0.0.2:9/elsewhere').catch(() => {});
  });
  await page.waitForTimeout(200);
  assert.equal(await page.evaluate(() => window.inlineRan), undefined, 'inline script blocked');
  assert.ok(log.problems.some(p => p.includes('policy violation: script-src')), log.problems.join('\n'));
  assert.ok(log.problems.some(p => p.includes('policy violation: connect-src')), log.problems.join('\n'));
  await close();
});
