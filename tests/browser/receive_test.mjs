// Opening drops in the page, in headless Chromium against a real relay on loopback: files
// sent from the command line arrive byte for byte; the link alone uses nothing up, and a
// link that cannot work is found before anything is fetched; a failure that leaves the drop
// in place leaves Open working; and every failure says what happened, in plain words.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import {test} from 'node:test';

import {assertClean, dropRequests, envelopeOf, errorText, getFromCommandLine, INSECURE_HOST, keyText, MiB, openAndSave, relay, save, sendFromCommandLine, setUp, startRelay, tavrin, TEXT, upload, watchedPage} from './support.mjs';

setUp();

// A record sealed here and uploaded as `send` would; resolves to its link and key.
async function sendByHand(name, bytes) {
  const key = crypto.randomBytes(32);
  const record = JSON.stringify({filename: name, data: bytes.toString('base64')});
  const id = await upload(envelopeOf(Buffer.from(record), key));
  return {link: `${relay.base}/#id=${id}&key=${keyText(key)}`, key: keyText(key)};
}

test('a file sent from the command line opens in the page, byte for byte', async () => {
  // Chromium saves a download under its name and ".crdownload" until it is complete, and
  // gives up when that passes 255 bytes: a longer name is cut as `get` cuts it.
  const longName = `x${'ü'.repeat(147)}z.txt`;
  const cases = [
    {name: 'empty.txt', bytes: Buffer.alloc(0)},
    {name: 'one.bin', bytes: Buffer.from([0xa7])},
    {name: 'random.bin', bytes: crypto.randomBytes(MiB)},
    {name: 'ten-mib.bin', bytes: crypto.randomBytes(10 * MiB)},
    {
      name: 'résumé ✓\x07\x1b[31m\u202eexe.bin',
      bytes: Buffer.from([0, 1, 2]),
      saved: 'résumé ✓__[31m_exe.bin'
    },
    // Longer than `send` takes: sealed here as a sender that allows it would.
    {
      name: longName,
      bytes: Buffer.from([0xff, 0xfe]),
      saved: `x${'ü'.repeat(119)}.txt`,
      byHand: true
    },
  ];
  assert.equal(Buffer.byteLength(longName), 300);
  for (const c of cases) {
    const {link, key} = await (c.byHand ? sendByHand : sendFromCommandLine)(c.name, c.bytes);
    const {page, log, close} = await watchedPage();
    const saved = await openAndSave(page, link);
    assert.equal(saved.name, c.saved ?? c.name, c.name);
    assert.ok(saved.bytes.equals(c.bytes), `${c.name}: the saved bytes are the sent ones`);
    assertClean(log, [key]);
    await close();
  }
});

test('text piped into send is shown as text, and Copy puts it on the clipboard', async () => {
  const text = 'hunter2 and the door code: 4711\nsecond line, ünïcödé\n';
  const {status, stdout} =
      await tavrin(['send', '-file', '-', '-host', relay.base, '-link'], {input: text});
  assert.equal(status, 0);
  const link = stdout.toString().trimEnd().split('\n').pop();
  const {page, log, close} = await watchedPage();
  await page.goto(link);
  await page.getByRole('button', {name: 'Open', exact: true}).click();
  await page.getByRole('heading', {name: 'Your message'}).waitFor();
  assert.equal(await page.locator('#result-message').textContent(), text);
  await page.getByRole('button', {name: 'Copy text'}).click();
  await page.getByText('Copied.').waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), text);
  const saved = await save(page);
  assert.equal(saved.name, 'stdin.txt');
  assert.equal(saved.bytes.toString(), text);
  assertClean(log, [new URL(link).hash.split('key=')[1]]);
  await close();
});

test('the link alone uses nothing up, and a second opening finds the file gone', async () => {
  const {link, key} = await sendFromCommandLine('once.txt', Buffer.from('only once'));
  for (let preview = 0; preview < 2; preview++) {  // link previewers and scanners
    const {page, log, close} = await watchedPage();
    await page.goto(link);
    await page.waitForLoadState('networkidle');
    assert.deepEqual(dropRequests(log), [], 'nothing fetched');
    await close();
  }
  const first = await watchedPage();
  const saved = await openAndSave(first.page, link);
  assert.equal(saved.bytes.toString(), 'only once');
  assertClean(first.log, [key]);
  await first.close();

  const second = await watchedPage();
  await second.page.goto(link);
  await second.page.getByRole('button', {name: 'Open', exact: true}).click();
  assert.equal(await errorText(second.page), TEXT.gone);
  assert.equal(await second.page.getByRole('button', {name: 'Open', exact: true}).count(), 0);
  assertClean(second.log, [key], {expected404: 1});
  await second.close();
});

test('a link cut short is named as such on load, and nothing is fetched', async () => {
  const bytes = Buffer.from('still here');
  const {link, id, key} = await sendFromCommandLine('kept.txt', bytes);
  const base = `${relay.base}/`;
  const cuts = [
    `${base}#id=${id}&key=${key.slice(0, -1)}`,
    `${base}#id=${id}&key=${key.slice(0, 20)}`,
    `${base}#id=${id.slice(0, 30)}&key=${key}`,
    `${base}#id=${id}&key=`,
    `${base}#id=${id}`,
    `${base}#id=${id}&key=${key.slice(0, -1)}%`,
  ];
  for (const cut of cuts) {
    const {page, log, close} = await watchedPage();
    await page.goto(cut);
    await page.getByRole('heading', {name: TEXT.cutLinkTitle}).waitFor();
    assert.equal(await page.getByRole('button', {name: 'Open', exact: true}).isVisible(), false);
    await page.waitForLoadState('networkidle');
    assert.deepEqual(dropRequests(log), [], cut);
    assertClean(log, [key]);
    await close();
  }
  assert.deepEqual(await getFromCommandLine(link), bytes, 'the drop waited through it all');
});

test('over plain HTTP on a name other than localhost nothing is offered or fetched', async () => {
  const bytes = Buffer.from('not burned');
  const {link, id, key} = await sendFromCommandLine('kept.txt', bytes);
  const origin = `http://${INSECURE_HOST}:${relay.port}`;
  for (const address of [`${origin}/#id=${id}&key=${key}`, `${origin}/`]) {
    const {page, log, close} = await watchedPage();
    await page.goto(address);
    const notice = page.getByRole('alert').filter({hasText: TEXT.insecureTitle});
    await notice.waitFor();
    const words = await notice.textContent();
    assert.match(words, /https:\/\//, address);
    if (address.includes('#')) assert.match(words, /tavrin get -link/);
    for (const name of ['Open', 'Create link', 'Open this drop']) {
      assert.equal(await page.getByRole('button', {name, exact: true}).isVisible(), false, name);
    }
    await page.waitForLoadState('networkidle');
    assert.deepEqual(dropRequests(log), [], address);
    // Over plain HTTP the browser ignores the page's opener policy, and says so.
    log.problems = log.problems.filter(p => !/Opener-Policy header has been ignored/.test(p));
    assertClean(log, [key], {origin});
    await close();
  }
  assert.deepEqual(await getFromCommandLine(link), bytes, 'the drop waited through it all');
});

// Failures that never touched the drop, each made by the browser on the first request for
// it; the second request goes through to the relay.
const FAILURES = [
  {what: 'unreachable', text: TEXT.unreachable, fail: route => route.abort('connectionrefused')},
  {what: 'stalled', text: TEXT.unreachable, stall: true},
  {
    what: '500',
    text: TEXT.failedOpen(500),
    fail: route => route.fulfill({status: 500, body: 'Read error\n'})
  },
  {
    what: '503',
    text: TEXT.failedOpen(503),
    fail: route => route.fulfill({status: 503, body: 'Busy\n'})
  },
  {what: '429', text: TEXT.busy, fail: route => route.fulfill({status: 429, body: 'Slow down\n'})},
];

test('after a failure that left the drop in place, Open works again', async () => {
  for (const failure of FAILURES) {
    const bytes = crypto.randomBytes(2000);
    const {link, key} = await sendFromCommandLine('retry.bin', bytes);
    const {page, log, close} = await watchedPage();
    if (failure.stall) await page.clock.install();
    let held = null;
    const failed = new Promise(resolve => {
      page.route('**/download/**', async route => {
        if (held === null && failure.stall) {
          held = route;  // never answered: the page must give up on its own
        } else if (held === null) {
          held = route;
          await failure.fail(route);
        } else {
          await route.continue();
        }
        resolve();
      });
    });
    await page.goto(link);
    const open = page.getByRole('button', {name: 'Open', exact: true});
    await open.click();
    await failed;
    if (failure.stall) await page.clock.runFor(61000);
    assert.equal(await errorText(page), failure.text, failure.what);
    await page.waitForFunction(() => !document.getElementById('open-button').disabled);
    assert.ok(await open.isVisible(), `${failure.what}: Open stays`);
    await open.click();
    const saved = await save(page);
    assert.ok(saved.bytes.equals(bytes), failure.what);
    assert.equal(await open.isVisible(), false);
    if (failure.stall) await held.abort().catch(() => {});
    // Chromium logs each failed load on the console of its own accord.
    log.problems =
        log.problems.filter(p => !/status of (429|5\d\d)|ERR_CONNECTION_REFUSED/.test(p));
    assertClean(log, [key]);
    await close();
  }
});

test('a wrong key, a damaged file and a mistyped key each say so', async () => {
  const key = crypto.randomBytes(32);
  const record = Buffer.from('{"filename":"x.bin","data":"AAE="}');
  const otherKey = keyText(crypto.randomBytes(32));
  const cases = [
    {what: 'wrong key', envelope: envelopeOf(record, key), key: otherKey},
    {what: 'damaged', envelope: envelopeOf(record, key, {tamper: true}), key: keyText(key)},
    {what: 'not base64', envelope: 'not*an*envelope', key: keyText(key)},
  ];
  for (const c of cases) {
    const id = await upload(c.envelope);
    const {page, log, close} = await watchedPage();
    await page.goto(`${relay.base}/#id=${id}&key=${c.key}`);
    await page.getByRole('button', {name: 'Open', exact: true}).click();
    assert.equal(await errorText(page), TEXT.damaged, c.what);
    // The drop is gone, so Open is not offered again.
    assert.equal(await page.getByRole('button', {name: 'Open', exact: true}).isVisible(), false);
    assertClean(log, [c.key]);
    await close();
  }

  // A key that is no key at all is refused before anything is fetched: the drop stays.
  const id = await upload(envelopeOf(record, key));
  const {page, log, close} = await watchedPage();
  await page.goto(relay.base + '/');
  await page.getByText('Open a drop with its ID and key').click();
  await page.getByLabel('ID', {exact: true}).fill(id);
  await page.getByLabel('Key', {exact: true}).fill(keyText(key).slice(0, 20));
  await page.getByRole('button', {name: 'Open this drop'}).click();
  assert.equal(await errorText(page), TEXT.badKey);
  await page.getByLabel('Key', {exact: true}).fill(keyText(key));
  await page.getByRole('button', {name: 'Open this drop'}).click();
  const saved = await save(page);
  assert.equal(saved.name, 'x.bin');
  assert.deepEqual([...saved.bytes], [0, 1]);
  assertClean(log, [keyText(key)]);
  await close();
});

test('sealed text that is no file is shown as text, never as HTML', async () => {
  const key = crypto.randomBytes(32);
  const planted = '<b id="planted">bold?</b><img src=x onerror="document.title=1"> & more';
  const cases = [
    {plaintext: planted, shown: planted},
    {
      plaintext: '{"filename":"<b id=planted>x</b>.txt","data":"PGIgaWQ9cGxhbnRlZD5oaTwvYj4="}',
      shown: '<b id=planted>hi</b>'
    },
  ];
  for (const {plaintext, shown} of cases) {
    const id = await upload(envelopeOf(Buffer.from(plaintext), key));
    const {page, log, close} = await watchedPage();
    await page.goto(`${relay.base}/#id=${id}&key=${keyText(key)}`);
    await page.getByRole('button', {name: 'Open', exact: true}).click();
    await page.getByRole('heading', {name: 'Your message'}).waitFor();
    assert.equal(await page.locator('pre').textContent(), shown);
    assert.equal(await page.locator('#planted').count(), 0);
    assertClean(log, [keyText(key)]);
    await close();
  }
});

test('a relay that cannot be reached is named as such', async () => {
  const gone = await startRelay();
  const {page, log, close} = await watchedPage();
  await page.goto(gone.base + '/');
  await gone.stop();
  const key = keyText(crypto.randomBytes(32));
  await page.getByText('Open a drop with its ID and key').click();
  await page.getByLabel('ID', {exact: true})
      .fill(`tavrin get -id ${crypto.randomUUID()} -key ${key}`);
  await page.getByRole('button', {name: 'Open this drop'}).click();
  assert.equal(await errorText(page), TEXT.unreachable);
  // A kept connection to the stopping relay is reset rather than refused: both are a
  // relay that cannot be reached, which Chromium logs on the console of its own accord.
  assert.deepEqual(log.problems.filter(p => !/ERR_CONNECTION_(REFUSED|RESET)/.test(p)), []);
  await close();
});

test('a page holding an opened file asks before it is left', async () => {
  for (const leave of ['close', 'another link']) {
    const {link} = await sendFromCommandLine('keep me.bin', crypto.randomBytes(100));
    const next = await sendFromCommandLine('next.bin', crypto.randomBytes(100));
    const {page, close} = await watchedPage();
    await page.goto(link);
    await page.getByRole('button', {name: 'Open', exact: true}).click();
    await page.getByRole('button', {name: 'Save keep me.bin'}).waitFor();
    const asked = new Promise(resolve => page.once('dialog', async dialog => {
      await dialog.dismiss();
      resolve(dialog.type());
    }));
    if (leave === 'close') {
      await page.close({runBeforeUnload: true});
      assert.equal(await asked, 'beforeunload');
      // Dismissed, the page stays, and so does the file it holds.
      assert.ok(await page.getByRole('button', {name: 'Save keep me.bin'}).isVisible());
    } else {
      await page.evaluate(hash => {
        location.hash = hash;
      }, new URL(next.link).hash);
      assert.equal(await asked, 'confirm');
      assert.ok(await page.getByRole('button', {name: 'Save keep me.bin'}).isVisible());
      // Once saved, nothing is lost by leaving: the next link is taken without a question.
      await save(page);
      await page.evaluate(hash => {
        location.hash = hash;
      }, new URL(next.link).hash);
      await page.getByRole('heading', {name: TEXT.waiting}).waitFor();
    }
    await close();
  }
});
