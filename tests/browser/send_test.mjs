// Making drops in the page, in headless Chromium against a real relay on loopback: files and
// typed messages arrive with the command line byte for byte, under the lifetime chosen; the
// relay's own size limit is kept before anything is uploaded; an upload can be cancelled;
// and the form is cleared once the drop exists.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import {test} from 'node:test';

import {assertClean, dropRequests, errorText, getFromCommandLine, MiB, postDataOf, relay, scratch, setUp, startRelay, tavrin, TEXT, watchedPage} from './support.mjs';

setUp();

// Sends from the page at `base` what `fill` puts into the form; resolves to the link, the
// ID, the key and the command line shown.
async function sendFromPage(page, fill, {base = relay.base} = {}) {
  await page.goto(base + '/');
  await fill(page);
  await page.getByRole('button', {name: 'Create link'}).click();
  const linkField = page.getByLabel('Link', {exact: true});
  await linkField.waitFor();
  const link = await linkField.inputValue();
  const command = await page.getByLabel('The same drop for tavrin get').inputValue();
  const [, id, key] = /^tavrin get -id (\S+) -key (\S+) -host (\S+)$/.exec(command);
  assert.equal(command.split(' -host ')[1], base);
  assert.equal(link, `${base}/#id=${id}&key=${key}`);
  return {link, id, key};
}

function chooseFile(name, buffer) {
  return page => page.getByLabel(/^File/).setInputFiles(
             {name, mimeType: 'application/octet-stream', buffer});
}

function typeMessage(text, name = '') {
  return async page => {
    await page.getByLabel('Or type or paste a message').fill(text);
    if (name === '') return;
    await page.getByText('Name the message').click();
    await page.getByLabel('It is saved under this name').fill(name);
  };
}

test('a file sent from the page opens with tavrin get, by ID and key or by link', async () => {
  for (const by of ['id and key', 'link on standard input']) {
    const bytes = crypto.randomBytes(300 * 1024 + 7);
    const {page, log, close} = await watchedPage();
    const {link, id, key} = await sendFromPage(page, chooseFile('from the browser.bin', bytes));
    const cwd = fs.mkdtempSync(path.join(scratch, 'get-'));
    const args = by === 'id and key' ? ['get', '-id', id, '-key', key, '-host', relay.base] :
                                       ['get', '-link', '-'];
    const {status, stdout} = await tavrin(args, {cwd, input: link + '\n'});
    assert.equal(status, 0, stdout.toString());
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

test('a typed message travels as a file named message.txt, or as the sender names it', async () => {
  const cases = [
    {text: 'the door code is 4711', name: '', saved: 'downloaded_message.txt'},
    {text: '  ünïcödé\n\tand two lines  \n', name: 'notes.md', saved: 'downloaded_notes.md'},
  ];
  for (const c of cases) {
    const {page, log, close} = await watchedPage();
    const {link, key} = await sendFromPage(page, typeMessage(c.text, c.name));
    const out = fs.mkdtempSync(path.join(scratch, 'get-'));
    const {status} = await tavrin(['get', '-link', '-', '-out', out + '/'], {input: link + '\n'});
    assert.equal(status, 0);
    assert.equal(fs.readFileSync(path.join(out, c.saved), 'utf8'), c.text);
    assertClean(log, [key]);
    await close();
  }
  // What `get -out -` writes is the typed text and nothing else.
  const {page, close} = await watchedPage();
  const {link} = await sendFromPage(page, typeMessage('hunter2'));
  assert.equal((await getFromCommandLine(link)).toString(), 'hunter2');
  await close();
});

// The largest file under `name` whose sealed record fits in an upload of `limit` bytes,
// worked out from the record's and the envelope's layout.
function largestFileFor(limit, name) {
  const sealedBytes = Math.floor(limit / 4) * 3;
  const record = sealedBytes - 28;
  const base64Chars = record - '{"filename":,"data":""}'.length - JSON.stringify(name).length;
  return Math.floor(base64Chars / 4) * 3;
}

test('a file larger than the relay takes is refused before anything is uploaded', async () => {
  const small = await startRelay({max_file_size: 300000});
  const fits = largestFileFor(300000, 'big.bin');
  const cases = [
    {relay: relay, size: 10 * MiB + 1, limit: '10 MB'},
    {relay: small, size: fits + 1, limit: `${(fits / 1024).toFixed(1)} KB`},
    {relay: small, size: fits, limit: null},
  ];
  try {
    for (const c of cases) {
      const {page, log, close} = await watchedPage();
      await page.goto(c.relay.base + '/');
      if (c.limit !== null) {
        assert.match(await page.locator('label[for="file-input"]').textContent(), /up to/);
      }
      // From a file on disk: the browser reads it itself, faster than bytes handed over.
      const file = path.join(fs.mkdtempSync(path.join(scratch, 'big-')), 'big.bin');
      fs.writeFileSync(file, Buffer.alloc(c.size));
      await page.getByLabel(/^File/).setInputFiles(file);
      await page.getByRole('button', {name: 'Create link'}).click();
      if (c.limit === null) {
        await page.getByLabel('Link', {exact: true}).waitFor();
        assert.deepEqual(dropRequests(log), ['POST /upload'], 'the largest file goes through');
      } else {
        assert.equal(await errorText(page), TEXT.tooBig(c.limit), `${c.size} bytes`);
        assert.deepEqual(dropRequests(log), [], 'nothing uploaded');
      }
      await close();
    }
  } finally {
    await small.stop();
  }
});

test('the lifetime chosen is the one the relay keeps the drop for', async () => {
  const {page, log, close} = await watchedPage();
  const before = Date.now();
  const {id} = await sendFromPage(page, async page => {
    await typeMessage('for ten minutes')(page);
    await page.getByLabel('Delete it if nobody opens it within').selectOption({
      label: '10 minutes'
    });
  });
  const uploads = log.requests.filter(e => e.request.method === 'POST');
  assert.equal(uploads[0].request.headers['Tavrin-Expire-After'], '600');
  // The relay dates a drop with a shorter lifetime back by what it falls short of the
  // retention (24 hours here): the item file shows the lifetime the relay took.
  const dated = fs.statSync(path.join(relay.storage, id)).mtimeMs;
  const expires = dated + 24 * 3600 * 1000;
  assert.ok(
      expires >= before + 600000 - 2000 && expires <= Date.now() + 600000 + 2000,
      `expires ${expires - before} ms after the upload started`);
  const until = Date.parse(await page.locator('#sent-until time').getAttribute('datetime'));
  assert.ok(Math.abs(until - expires) < 5000, 'the card says until when the drop waits');
  await close();

  // A relay keeping drops for two hours offers nothing longer.
  const short = await startRelay({retention: '2h'});
  try {
    const other = await watchedPage();
    await other.page.goto(short.base + '/');
    const offered = await other.page.locator('#lifetime option').allTextContents();
    assert.deepEqual(offered, ['10 minutes', '1 hour', '2 hours']);
    await other.close();
  } finally {
    await short.stop();
  }
});

test('once the link exists the form is empty: pressing again makes no drop', async () => {
  for (const fill of [chooseFile('once.bin', Buffer.from('once')), typeMessage('once')]) {
    const {page, log, close} = await watchedPage();
    await sendFromPage(page, fill);
    assert.equal(await page.getByLabel(/^File/).evaluate(input => input.files.length), 0);
    assert.equal(await page.getByLabel('Or type or paste a message').inputValue(), '');
    await page.getByRole('button', {name: 'Create link'}).click();
    assert.equal(await errorText(page), TEXT.nothingToSend);
    assert.deepEqual(dropRequests(log), ['POST /upload']);
    await close();
  }
});

test('an upload in progress can be cancelled, and the form still holds the file', async () => {
  const {page, log, close} = await watchedPage();
  await page.goto(relay.base + '/');
  let held;
  const holding = new Promise(resolve => page.route('**/upload', route => {
    held = route;  // never answered while the test looks at the page
    resolve();
  }));
  await chooseFile('kept.bin', crypto.randomBytes(5000))(page);
  await page.getByRole('button', {name: 'Create link'}).click();
  await holding;
  await page.getByRole('button', {name: 'Cancel'}).click();
  assert.equal(await errorText(page), TEXT.cancelled);
  assert.equal(await page.getByRole('button', {name: 'Cancel'}).isVisible(), false);
  await held.abort().catch(() => {});
  await page.unroute('**/upload');
  await page.getByRole('button', {name: 'Create link'}).click();
  await page.getByLabel('Link', {exact: true}).waitFor();
  log.problems = log.problems.filter(p => !/ERR_FAILED|ERR_ABORTED/.test(p));
  assertClean(log, []);
  await close();
});

test('progress counts in the size of the file itself, beside its button', async () => {
  const {page, close} = await watchedPage({width: 320, height: 640});
  await page.addInitScript(() => {
    window.progressSeen = [];
    window.announced = [];
    new MutationObserver(() => {
      const text = document.getElementById('progress-text')?.textContent;
      if (text && text !== window.progressSeen.at(-1)) window.progressSeen.push(text);
      const said = document.getElementById('progress-announce')?.textContent;
      if (said && said !== window.announced.at(-1)) window.announced.push(said);
    }).observe(document, {subtree: true, childList: true, characterData: true});
  });
  const size = 1.5 * MiB;
  await sendFromPage(page, chooseFile('one and a half.bin', crypto.randomBytes(size)));
  const seen = await page.evaluate(() => window.progressSeen);
  const sending = seen.filter(text => text.startsWith('Sending…') && text.includes('%'));
  assert.ok(sending.length > 0, seen.join(' | '));
  for (const text of sending) assert.match(text, /% of 1.5 MB$/);
  const announced = await page.evaluate(() => window.announced);
  assert.ok(announced.length <= 4, `announced calmly: ${announced.join(' | ')}`);
  // The status sits right under the button that started it.
  const status =
      await page.locator('#status').evaluate(element => element.previousElementSibling.id);
  assert.equal(status, 'send-actions');
  await close();
});
