// What the browser tests share: relays on loopback, the command line, envelopes made by hand,
// and pages whose console, policy violations and network requests are recorded.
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
import {after, before} from 'node:test';
import {chromium} from 'playwright-core';

const TAVRIN = process.env.TAVRIN;
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const SCREENSHOTS = process.env.SCREENSHOTS;
export const MiB = 1024 * 1024;
// A name the browser resolves to loopback, where the page is no secure context.
export const INSECURE_HOST = 'insecure.test';

// The page's own words, as a person reads them.
export const TEXT = {
  waiting: 'Something is waiting for you',
  gone: 'There is nothing here to open. It was already opened, or nobody opened it in time and ' +
      'it was deleted. Ask the sender to send it again.',
  damaged: 'It could not be unlocked: the link is not the one it was sent with, or it was ' +
      'damaged on the way. This attempt used it up, so it is gone now: ask the sender to send ' +
      'it again.',
  unreachable: 'The site cannot be reached. Check your connection and try again: nothing was lost.',
  busy: 'The site is busy. Wait a minute and try again: nothing was lost.',
  failedOpen: status => `The site could not hand it out just now (error ${status}). Try again ` +
      'in a moment: nothing was lost.',
  badKey: 'That is not a drop key. A key has 44 characters and ends with "=".',
  tooBig: limit => `This is too large: the most you can send here is ${limit}.`,
  cutLinkTitle: 'This link is not complete',
  insecureTitle: 'This page cannot lock or unlock anything here',
  nothingToSend: 'Choose a file or type a message first.',
  cancelled: 'Sending was cancelled. Nothing was sent.',
};

export const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrin-browser-'));
export let browser;
export let relay;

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

// A relay with the page on, on a free loopback port; `settings` go into its configuration.
export async function startRelay(settings = {}) {
  const dir = fs.mkdtempSync(path.join(scratch, 'relay-'));
  const port = await freePort();
  const storage = path.join(dir, 'uploads');
  fs.writeFileSync(path.join(dir, 'tavrin.json'), JSON.stringify({
    port: String(port),
    listen_address: '127.0.0.1',
    storage_path: storage,
    max_file_size: 20 * MiB,
    web_page: true,
    ...settings,
  }));
  const child = spawn(
      TAVRIN, ['server', '-config', path.join(dir, 'tavrin.json')],
      {cwd: dir, stdio: ['ignore', 'ignore', 'inherit']});
  const exited = new Promise(resolve => child.on('exit', resolve));
  for (let i = 0; i < 200 && !(await accepts(port)); i++) {
    await new Promise(resolve => setTimeout(resolve, 50));
  }
  assert.ok(await accepts(port), 'the relay listens');
  return {
    port,
    storage,
    base: `http://127.0.0.1:${port}`,
    origin: `http://127.0.0.1:${port}`,
    stop: () => {
      child.kill('SIGKILL');
      return exited;
    },
  };
}

// Runs tavrin; resolves to {status, stdout}.
export function tavrin(args, {cwd = scratch, input = ''} = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(TAVRIN, args, {cwd, stdio: ['pipe', 'pipe', 'inherit']});
    const out = [];
    child.stdout.on('data', chunk => out.push(chunk));
    child.on('error', reject);
    child.on('close', status => resolve({status, stdout: Buffer.concat(out)}));
    child.stdin.end(input);
  });
}

// Sends bytes with `tavrin send -link`, from a file of that name or, when `name` holds a
// slash, through `-file - -name`; resolves to the link, the ID and the key.
export async function sendFromCommandLine(name, bytes, {to = relay} = {}) {
  let args;
  let input = '';
  if (name.includes('/')) {
    args = ['-file', '-', '-name', name];
    input = bytes;
  } else {
    const file = path.join(fs.mkdtempSync(path.join(scratch, 'send-')), name);
    fs.writeFileSync(file, bytes);
    args = ['-file', file];
  }
  const {status, stdout} = await tavrin(['send', ...args, '-host', to.base, '-link'], {input});
  const text = stdout.toString();
  assert.equal(status, 0, text);
  const lines = text.trimEnd().split('\n');
  const link = lines[lines.length - 1];
  const id = /^ID: {2}(\S+)$/m.exec(text)[1];
  const key = /^KEY: (\S+)$/m.exec(text)[1];
  assert.equal(link, `${to.base}/#id=${id}&key=${key}`);
  return {link, id, key};
}

// Fetches a drop with `tavrin get -link - -out -`; resolves to its bytes, or null when the
// relay no longer has it.
export async function getFromCommandLine(link) {
  const {status, stdout} = await tavrin(['get', '-link', '-', '-out', '-'], {input: link + '\n'});
  return status === 0 ? stdout : null;
}

export function keyText(key) {
  return key.toString('base64url') + '=';
}

// Envelope text as `send` makes it, of any plaintext, optionally with one byte flipped.
export function envelopeOf(plaintext, key, {tamper = false} = {}) {
  const nonce = crypto.randomBytes(12);
  const cipher = crypto.createCipheriv('aes-256-gcm', key, nonce);
  const sealed =
      Buffer.concat([nonce, cipher.update(plaintext), cipher.final(), cipher.getAuthTag()]);
  if (tamper) sealed[Math.floor(sealed.length / 2)] ^= 0x01;
  const text = sealed.toString('base64url');
  return text + '='.repeat((4 - (text.length % 4)) % 4);
}

export async function upload(envelope) {
  const reply = await fetch(`${relay.base}/upload`, {method: 'POST', body: envelope});
  assert.equal(reply.status, 200);
  return reply.text();
}

// A fresh page whose console, policy violations and network requests are recorded.
export async function watchedPage({width = 1024, height = 768, colorScheme = 'light'} = {}) {
  const context =
      await browser.newContext({acceptDownloads: true, viewport: {width, height}, colorScheme});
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

export function postDataOf(request) {
  if (request.postData) return request.postData;
  if (!request.postDataEntries) return '';
  return request.postDataEntries.map(entry => Buffer.from(entry.bytes ?? '', 'base64').toString())
      .join('');
}

// The requests of the log to the drop routes, as "METHOD path".
export function dropRequests(log) {
  return log.requests.map(e => `${e.request.method} ${new URL(e.request.url).pathname}`)
      .filter(request => / \/(upload|download\/)/.test(request));
}

// The checks every path of the page must pass. `expected404` counts the replies of 404 the
// test provoked on purpose, which Chromium reports on the console as a failed load.
export function assertClean(log, keys, {expected404 = 0, origin = relay.origin} = {}) {
  const notFound = log.problems.filter(p => /status of 404/.test(p));
  assert.equal(notFound.length, expected404, notFound.join('\n'));
  assert.deepEqual(log.problems.filter(p => !/status of 404/.test(p)), []);
  for (const event of log.requests) {
    const {url} = event.request;
    assert.ok(
        url.startsWith(origin + '/') || url.startsWith(`blob:${origin}/`),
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

export async function shot(page, name) {
  if (!SCREENSHOTS) return;
  fs.mkdirSync(SCREENSHOTS, {recursive: true});
  await page.screenshot({path: path.join(SCREENSHOTS, `${name}.png`), fullPage: true});
}

export async function errorText(page) {
  const alert = page.locator('#error');
  await alert.waitFor();
  return alert.textContent();
}

// How far the page sticks out sideways, in pixels.
export function overflow(page) {
  return page.evaluate(
      () => document.documentElement.scrollWidth - document.documentElement.clientWidth);
}

// Saves what the page offers; resolves to the saved name and bytes. With the keyboard
// alone when the Save button has the focus, as it has for a file.
export async function save(page) {
  const button = page.getByRole('button', {name: /^Save /});
  await button.waitFor();
  const focused = await button.evaluate(element => element === document.activeElement);
  const press = focused ? page.keyboard.press('Enter') : button.click();
  const [download] = await Promise.all([page.waitForEvent('download'), press]);
  const saved = path.join(scratch, `saved-${crypto.randomUUID()}`);
  await download.saveAs(saved);
  return {name: download.suggestedFilename(), bytes: fs.readFileSync(saved)};
}

// Loads a link, opens it with the keyboard (Open has the focus) and saves what it held.
export async function openAndSave(page, link, {beforeOpen = async () => {}} = {}) {
  await page.goto(link);
  await page.getByRole('heading', {name: TEXT.waiting}).waitFor();
  assert.equal(new URL(page.url()).hash, '', 'the fragment left the address bar');
  await beforeOpen();
  await page.keyboard.press('Enter');
  return save(page);
}

// Starts the relay and the browser before the tests of a file, and ends them after.
export function setUp() {
  before(async () => {
    assert.ok(TAVRIN, 'TAVRIN names the binary');
    relay = await startRelay();
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      args: [
        '--no-sandbox', '--headless', '--disable-gpu', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        `--host-resolver-rules=MAP ${INSECURE_HOST} 127.0.0.1`
      ],
    });
  });
  after(async () => {
    await browser?.close();
    await relay?.stop();
    fs.rmSync(scratch, {recursive: true, force: true});
  });
}
