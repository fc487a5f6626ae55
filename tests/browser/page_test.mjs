// The page as a whole, in headless Chromium against a real relay on loopback: both flows read
// at 320 px and at desktop width, light and dark, with what matters in sight (the
// screenshots for the README are taken here); the headers of every file of the page; and a
// watcher that would see a broken policy.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import {test} from 'node:test';

import {assertClean, overflow, relay, save, setUp, shot, tavrin, TEXT, watchedPage} from './support.mjs';

setUp();

const SIZES = [{width: 320, height: 640, name: 'narrow'}, {width: 1024, height: 768, name: 'wide'}];
const SCHEMES = ['light', 'dark'];

// The words of the main flow in sight: everything shown but the sections one click away and
// what the drop itself holds.
function mainWords(page) {
  return page.evaluate(
      () => [...document.querySelectorAll('main > :not(details)')]
                .map(element => element.innerText)
                .join('\n')
                .replace(document.getElementById('result-message').innerText, ''));
}

// Engineers' words, which the main flow does without.
const JARGON = /\b(relay|seal(ed)?|ID|key|MiB|envelope|upload)\b/i;

// Whether the element lies wholly inside the viewport, without scrolling.
function inSight(locator) {
  return locator.evaluate(element => {
    const box = element.getBoundingClientRect();
    return box.top >= 0 && box.left >= 0 && box.bottom <= innerHeight && box.right <= innerWidth;
  });
}

test('the receiving flow reads at 320 px and at desktop width, light and dark', async () => {
  const message = 'The spare key is under the blue flower pot.\nThe alarm code is 4711.\n';
  for (const size of SIZES) {
    for (const colorScheme of SCHEMES) {
      const what = `${size.name} ${colorScheme}`;
      const {stdout} = await tavrin(
          ['send', '-file', '-', '-name', 'note.txt', '-host', relay.base, '-link'],
          {input: message});
      const link = stdout.toString().trimEnd().split('\n').pop();
      const {page, log, close} = await watchedPage({...size, colorScheme});
      await page.goto(link);
      await page.getByRole('heading', {name: TEXT.waiting}).waitFor();
      const open = page.getByRole('button', {name: 'Open', exact: true});
      assert.ok(await inSight(open), `${what}: Open is in sight`);
      // Only what the receiver needs: sending is one click away.
      assert.equal(await page.getByRole('button', {name: 'Create link'}).isVisible(), false);
      assert.ok(await page.getByRole('button', {name: /^Send a file or a message/}).isVisible());
      assert.equal(await overflow(page), 0, `${what}: nothing sticks out sideways`);
      assert.doesNotMatch(await mainWords(page), JARGON);
      await shot(page, `receive-waiting-${size.name}-${colorScheme}`);
      await open.click();
      await page.getByRole('heading', {name: 'Your message'}).waitFor();
      for (const name of ['Copy text', 'Save note.txt']) {
        assert.ok(await inSight(page.getByRole('button', {name})), `${what}: ${name} in sight`);
      }
      assert.equal(await overflow(page), 0, `${what}: nothing sticks out sideways`);
      assert.doesNotMatch(await mainWords(page), JARGON);
      await shot(page, `receive-opened-${size.name}-${colorScheme}`);
      await save(page);
      assertClean(log, []);
      await close();
    }
  }
});

test('the sending flow reads at 320 px and at desktop width, light and dark', async () => {
  for (const size of SIZES) {
    for (const colorScheme of SCHEMES) {
      const what = `${size.name} ${colorScheme}`;
      const {page, log, close} = await watchedPage({...size, colorScheme});
      await page.goto(relay.base + '/');
      await page.getByLabel(/^File/).setInputFiles({
        name: 'holiday photos.zip',
        mimeType: 'application/zip',
        buffer: crypto.randomBytes(40000)
      });
      await page.getByRole('button', {name: 'Create link'}).click();
      const link = page.getByLabel('Link', {exact: true});
      await link.waitFor();
      await page.getByRole('button', {name: 'Copy link'}).click();
      await page.getByText('Copied.').waitFor();
      assert.equal(
          await page.evaluate(() => navigator.clipboard.readText()), await link.inputValue());
      assert.equal(await overflow(page), 0, `${what}: nothing sticks out sideways`);
      assert.doesNotMatch(await mainWords(page), JARGON);
      await shot(page, `send-${size.name}-${colorScheme}`);
      assertClean(log, []);
      await close();
    }
  }
});

test('every file of the page isolates it and turns off what it does not use', async () => {
  const {page, log, close} = await watchedPage();
  const replies = [];
  page.on('response', reply => replies.push(reply));
  await page.goto(relay.base + '/');
  await page.waitForLoadState('networkidle');
  const files = replies.filter(reply => new URL(reply.url()).pathname.match(/^\/(assets\/.*)?$/));
  assert.ok(files.length >= 8, files.map(reply => reply.url()).join(' '));
  for (const reply of files) {
    const headers = await reply.allHeaders();
    assert.equal(headers['cross-origin-opener-policy'], 'same-origin', reply.url());
    const permissions = headers['permissions-policy'] ?? '';
    for (const feature of ['camera=()', 'microphone=()', 'geolocation=()', 'payment=()']) {
      assert.ok(permissions.includes(feature), `${reply.url()}: ${feature}`);
    }
  }
  assertClean(log, []);
  await close();
});

test('the watcher itself sees policy violations', async () => {
  const {page, log, close} = await watchedPage();
  await page.goto(relay.base + '/');
  const violation = directive => page.waitForEvent(
      'console', message => message.text().includes(`policy violation: ${directive}`));
  const seen = Promise.all([violation('script-src'), violation('connect-src')]);
  await page.evaluate(() => {
    const script = document.createElement('script');
    script.textContent = 'window.inlineRan = true';
    document.body.append(script);
    return fetch('http://127.0.0.2:9/elsewhere').catch(() => {});
  });
  await seen;
  assert.equal(await page.evaluate(() => window.inlineRan), undefined, 'inline script blocked');
  assert.ok(
      log.problems.some(p => p.includes('policy violation: script-src')), log.problems.join('\n'));
  assert.ok(
      log.problems.some(p => p.includes('policy violation: connect-src')), log.problems.join('\n'));
  await close();
});
