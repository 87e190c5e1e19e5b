// The control page in headless Chromium against the real launcher (the native
// test kit in its user-interface mode): what it asks for by itself, what it shows.
//   cd tests/browser && npm install && node --test
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { openBrowser } from './chromium.mjs';
import {
  checkBuild, recordScreen, startConnectServer, startLauncher, startMirror, temporaryFolder,
} from './fixtures.mjs';

const answered = { timeout: 90000 };
let browser;

before(async () => {
  checkBuild();
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

// Keeps the page's live progress-poll timers (the 700 ms ones) in window.__pollTimers.
function trackPollTimers() {
  const live = new Set();
  window.__pollTimers = live;
  const start = window.setInterval.bind(window);
  const stop = window.clearInterval.bind(window);
  window.setInterval = (callback, ms, ...rest) => {
    const id = start(callback, ms, ...rest);
    if (ms === 700) live.add(id);
    return id;
  };
  window.clearInterval = (id) => {
    live.delete(id);
    stop(id);
  };
}

// A fresh tab on the launcher's page, with the routes it asked for and the answers it got.
async function openPage(launcher) {
  const page = await browser.context.newPage();
  await page.addInitScript(recordScreen);
  await page.addInitScript(trackPollTimers);
  const routes = [];
  const answers = new Map();
  page.on('request', (request) => {
    if (request.url().startsWith(launcher.address)) routes.push(request.url().slice(launcher.address.length));
  });
  page.on('response', (response) => {
    const route = response.url().slice(launcher.address.length);
    if (route !== '' && !answers.has(route)) answers.set(route, response.text().catch(() => null));
  });
  await page.goto(launcher.address);
  const files = new Set(['', 'icon', 'art']);
  return {
    page,
    answer: (route) => answers.get(route),
    asked: () => routes.filter((route) => !files.has(route) && route !== 'ping'),
    actions: () => routes.filter((route) => !files.has(route) && route !== 'ping' && route !== 'progress'),
  };
}

const screens = (page) => page.evaluate(() => window.__screens);
const buttonsEnabled = (page) => page.$$eval('button', (buttons) => buttons.map((b) => !b.disabled));
// As the player sees it: an error answer's final line feed does not show.
const statusLineIs = (page, text) =>
  page.waitForFunction((expected) => document.querySelector('#s').innerText === expected, text, answered);

function cleanUp(t, folder, ...services) {
  t.after(async () => {
    for (const service of services) await service.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  });
}

test('personal mode: update, status and play without a click, the sync shown as it runs', async (t) => {
  const folder = temporaryFolder('page-personal');
  const mirror = await startMirror(folder, { packs: 16, objectDelayMs: 900 });
  const connect = await startConnectServer(3);
  const clientRecord = path.join(folder, 'client-run.txt');
  const launcher = await startLauncher(folder, {
    HALVEK_PERSONAL: 'yes',
    HALVEK_SYNC_BASES: mirror.base,
    HALVEK_GAME_SERVER: connect.address,
    HALVEK_FAKE_CLIENT_SLEEP_MS: '2000',
    HALVEK_FAKE_CLIENT_RECORD: clientRecord,
  });
  cleanUp(t, folder, launcher, connect, mirror);

  const { page, asked, actions } = await openPage(launcher);
  await statusLineIs(page, 'Игра закрыта');

  assert.deepEqual(actions(), ['update', 'status', 'play']);
  assert.deepEqual(asked().slice(0, 2), ['progress', 'update'], 'one poll before the update check');
  const afterPlay = asked().slice(asked().indexOf('play'));
  assert.ok(afterPlay.filter((route) => route === 'progress').length >= 2, 'polls while play runs');

  const seen = await screens(page);
  const texts = seen.map((screen) => screen.text);
  assert.equal(texts[0], 'Подключение…');
  assert.ok(texts.some((text) => text.startsWith('HALVEK онлайн · каналов: 3 · ')), texts.join('\n'));
  assert.ok(texts.includes('Проверка обновлений…'), texts.join('\n'));
  const download = seen.find((screen) => screen.text.startsWith('Загрузка: ') && screen.bar !== null);
  assert.ok(download, `no download progress with the bar shown among:\n${texts.join('\n')}`);
  assert.match(download.bar, /^\d+%$/);
  assert.ok(texts.includes('Игра запущена'), texts.join('\n'));

  const last = seen.at(-1);
  assert.equal(last.bar, null, 'the bar is hidden once the answer is in');
  assert.equal(last.folder, `Папка игры: ${launcher.gameRoot}`);
  assert.deepEqual(await buttonsEnabled(page), [true, true, true, true]);
  assert.equal(await page.isVisible('footer'), false);
  assert.ok(fs.existsSync(clientRecord), 'the game client ran');
});

test('an action while another one runs shows the 409 text; with the launcher gone, the page asks to reopen it',
  async (t) => {
    const folder = temporaryFolder('page-busy');
    // The manifest is held back, so a sync started from outside keeps the operation lock.
    const mirror = await startMirror(folder, { packs: 0, manifestDelayMs: 60000 });
    const connect = await startConnectServer(3);
    const launcher = await startLauncher(folder, {
      HALVEK_PERSONAL: 'yes',
      HALVEK_SYNC_BASES: mirror.base,
      HALVEK_GAME_SERVER: connect.address,
    });
    cleanUp(t, folder, launcher, connect, mirror);
    launcher.action('repair').catch(() => {});  // ends with the launcher
    // The sync has begun once it writes the progress record; polls never take the lock.
    for (let tries = 0; JSON.parse((await launcher.action('progress')).body).text === ''; tries++) {
      assert.ok(tries < 200, 'the sync never started');
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    assert.equal((await launcher.action('status')).status, 409);

    const { page, actions } = await openPage(launcher);
    await page.waitForFunction(() => window.__screens.length > 1 &&
      document.querySelector('#s').innerText === 'Операция уже выполняется' &&
      [...document.querySelectorAll('button')].every((b) => !b.disabled) &&
      performance.getEntriesByType('resource').some((entry) => entry.name.endsWith('/play')), null, answered);
    // A refused update check lets the start-up routine go on.
    assert.deepEqual(actions(), ['update', 'status', 'play']);

    await page.click('button[name=repair]');
    await page.waitForFunction(() => performance.getEntriesByType('resource')
      .filter((entry) => entry.name.endsWith('/repair')).length === 1, null, answered);
    await statusLineIs(page, 'Операция уже выполняется');
    assert.deepEqual(await buttonsEnabled(page), [true, true, true, true]);

    await launcher.stop();
    await page.click('button[name=status]');
    await statusLineIs(page, 'Открой программу Halvek заново.');
    assert.deepEqual(await buttonsEnabled(page), [true, true, true, true]);
  });

test('release mode: the footer shows and only "status" runs; "exit" closes for good', async (t) => {
  const folder = temporaryFolder('page-release');
  const connect = await startConnectServer(3);
  const launcher = await startLauncher(folder, { HALVEK_PERSONAL: 'no', HALVEK_GAME_SERVER: connect.address });
  cleanUp(t, folder, launcher, connect);

  const { page, asked, answer } = await openPage(launcher);
  // The action is over once the buttons, disabled while it ran, are back.
  await page.waitForFunction(() => window.__screens.some((screen) => screen.buttons.includes(false)) &&
    [...document.querySelectorAll('button')].every((b) => !b.disabled), null, answered);
  const text = await answer('status');
  assert.ok(text.length > 0);
  assert.equal(await page.textContent('#s'), text, 'the status line is the launcher\'s answer as it stands');

  // Long enough for any further request of the start-up routine to show.
  await page.waitForTimeout(2500);
  assert.deepEqual(asked(), ['status']);
  assert.equal(await page.isVisible('footer'), true);
  assert.equal(await page.textContent('#d'), '');
  assert.deepEqual(await buttonsEnabled(page), [true, true, true, true]);

  // A second watch replaces the first poll timer instead of leaking it.
  const pollTimers = await page.evaluate(() => {
    watch();
    watch();
    const watching = window.__pollTimers.size;
    unwatch();
    return [watching, window.__pollTimers.size];
  });
  assert.deepEqual(pollTimers, [1, 0], 'live poll timers after two watches, then after unwatch');

  await page.click('button[name=exit]');
  await statusLineIs(page, 'Закрыто');
  const ended = await Promise.race([launcher.exited, new Promise((resolve) => setTimeout(resolve, 10000, null))]);
  assert.deepEqual(ended, { code: 0, signal: null }, 'the launcher ends with status 0 after "exit"');
  assert.deepEqual(await buttonsEnabled(page), [false, false, false, false]);
});
