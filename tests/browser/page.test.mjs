// The control page in headless Chromium against the real launcher (the native
// test kit in its user-interface mode): what it asks for by itself, what it shows.
//   cd tests/browser && npm install && node --test
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { openBrowser } from './chromium.mjs';
import {
  checkBuild, publishRelease, recordScreen, serveFolder, startConnectServer, startLauncher, startMirror,
  temporaryFolder,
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

test('a page opened while an action runs shows its progress, then its answer; with the launcher gone, it asks to reopen it',
  async (t) => {
    const folder = temporaryFolder('page-busy');
    // Slow objects, so that the download is still under way when the page has opened.
    const mirror = await startMirror(folder, { packs: 16, objectDelayMs: 5000 });
    const connect = await startConnectServer(3);
    const letGo = path.join(folder, 'game-may-end');
    const launcher = await startLauncher(folder, {
      HALVEK_PERSONAL: 'yes',
      HALVEK_SYNC_BASES: mirror.base,
      HALVEK_GAME_SERVER: connect.address,
      HALVEK_FAKE_CLIENT_HOLD: letGo,
    });
    cleanUp(t, folder, launcher, connect, mirror);
    // "play" as another page asks for it: the sync, then the game, which runs until let go.
    const played = launcher.action('play');
    const progressText = async () => JSON.parse((await launcher.action('progress')).body).text;
    for (let tries = 0; !(await progressText()).startsWith('Загрузка: '); tries++) {
      assert.ok(tries < 1200, 'the download never started');
      await new Promise((resolve) => setTimeout(resolve, 50));
    }

    const { page, asked, actions } = await openPage(launcher);
    await page.waitForFunction(() => window.__screens.some((screen) => screen.text.startsWith('Загрузка: ') &&
      screen.bar !== null && screen.buttons.every((enabled) => !enabled)), null, answered);
    await statusLineIs(page, 'Игра запущена');
    assert.deepEqual(await buttonsEnabled(page), [false, false, false, false]);

    fs.writeFileSync(letGo, '');
    const answer = await played;
    assert.equal(answer.status, 200);
    assert.equal(answer.body, 'Игра закрыта');
    await statusLineIs(page, answer.body);
    await page.waitForFunction(() => [...document.querySelectorAll('button')].every((b) => !b.disabled), null, answered);
    assert.equal(await page.isVisible('#bar'), false);
    // The refused update check ends the start-up routine: this page started nothing.
    assert.deepEqual(actions().filter((route) => route !== 'action'), ['update']);
    assert.ok(asked().includes('action') && asked().includes('progress'), asked().join(' '));
    const texts = (await screens(page)).map((screen) => screen.text);
    assert.ok(texts.some((text) => text.trim() === 'Операция уже выполняется'), texts.join('\n'));

    await launcher.stop();
    await page.click('button[name=status]');
    await statusLineIs(page, 'Открой программу Halvek заново.');
    assert.deepEqual(await buttonsEnabled(page), [true, true, true, true]);
  });

test('a page that follows another\'s action asks to reopen the launcher when it goes', async (t) => {
  const folder = temporaryFolder('page-busy-idle');
  // The manifest is held back, so that a sync started from outside keeps the operation lock.
  const mirror = await startMirror(folder, { packs: 0, manifestDelayMs: 60000 });
  const launcher = await startLauncher(folder, { HALVEK_PERSONAL: 'yes', HALVEK_SYNC_BASES: mirror.base });
  cleanUp(t, folder, launcher, mirror);
  launcher.action('repair').catch(() => {});  // ends with the launcher
  for (let tries = 0; JSON.parse((await launcher.action('progress')).body).text === ''; tries++) {
    assert.ok(tries < 200, 'the sync never started');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  const { page } = await openPage(launcher);
  await statusLineIs(page, 'Проверка обновлений');
  assert.deepEqual(await buttonsEnabled(page), [false, false, false, false]);
  await launcher.stop();
  await statusLineIs(page, 'Открой программу Halvek заново.');
  assert.deepEqual(await buttonsEnabled(page), [true, true, true, true]);
});

const footerText = 'Проверяем цифровую подпись и целостность архива перед каждым запуском. ' +
  'Локальные файлы сессии удаляются после выхода из игры.';

// A release-mode page on open: "status" alone, its answer shown, the footer
// shown; no update check and no progress poll follows, however long one waits.
async function openReleasePage(launcher, statusText) {
  const opened = await openPage(launcher);
  const { page, asked } = opened;
  await statusLineIs(page, statusText);
  await page.waitForFunction(() => [...document.querySelectorAll('button')].every((b) => !b.disabled), null, answered);
  // Long enough for a further request of the start-up routine, or several 700 ms polls, to show.
  await page.waitForTimeout(3000);
  assert.deepEqual(asked(), ['status']);
  assert.equal(await page.isVisible('footer'), true);
  assert.equal(await page.innerText('footer'), footerText);
  assert.equal(await page.textContent('#d'), '');
  assert.deepEqual(await buttonsEnabled(page), [true, true, true, true]);
  return opened;
}

test('release mode without a channel (the shipped settings): "status" shows why; "exit" closes for good',
  async (t) => {
    const folder = temporaryFolder('page-release');
    const launcher = await startLauncher(folder, { HALVEK_PERSONAL: 'no' });
    cleanUp(t, folder, launcher);

    const { page, answer } = await openReleasePage(launcher, 'Канал обновлений ещё не подключён');
    assert.equal(await answer('status'), 'Канал обновлений ещё не подключён\n');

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

// Signed with the publisher's tool; the characters that JSON writers escape are in it too.
const news = 'Сезон «Пепел & <Ветер>»: новые земли';

// A mirror with a release published to /channel/, the same record with its
// message changed after signing at /damaged/, and the launcher settings for it.
async function startChannel(folder) {
  const root = path.join(folder, 'mirror');
  const { key, record } = await publishRelease(folder, root, { version: 3, news });
  const signed = JSON.parse(record);
  const message = Buffer.from(signed.Message, 'base64').toString('utf8');
  assert.ok(message.includes('"Version":3'), message);
  const changed = Buffer.from(message.replace('"Version":3', '"Version":4'), 'utf8').toString('base64');
  fs.mkdirSync(path.join(root, 'damaged'));
  fs.writeFileSync(path.join(root, 'damaged', 'release.json'), JSON.stringify({ ...signed, Message: changed }));
  const mirror = await serveFolder(folder, root);
  return {
    mirror,
    key,
    settings: (channel, releaseKey = key) => ({
      HALVEK_PERSONAL: 'no',
      HALVEK_RELEASE_CHANNEL: `${mirror.origin}/${channel}`,
      HALVEK_RELEASE_KEY: releaseKey,
      HALVEK_GAME_SERVER: '127.0.0.3',
    }),
  };
}

test('release mode with a signed channel: "status" shows the signed version and news, or why the record fails',
  async (t) => {
    const folder = temporaryFolder('page-channel');
    const { mirror, key, settings } = await startChannel(folder);
    t.after(async () => {
      await mirror.stop();
      fs.rmSync(folder, { recursive: true, force: true });
    });
    const otherKey = crypto.generateKeyPairSync('ed25519').publicKey.export({ format: 'der', type: 'spki' })
      .subarray(-32).toString('hex');
    assert.notEqual(otherKey, key);

    const cases = [
      { name: 'the record as signed', settings: settings('channel/'), text: `Версия 3 · ${news}` },
      { name: 'its message changed after signing', settings: settings('damaged/'),
        text: 'Неверная подпись или формат обновления' },
      { name: 'another publisher\'s key', settings: settings('channel/', otherKey),
        text: 'Неверная подпись или формат обновления' },
    ];
    for (const [index, row] of cases.entries()) {
      await t.test(row.name, async () => {
        const launcher = await startLauncher(path.join(folder, `launcher-${index}`), row.settings);
        try {
          await openReleasePage(launcher, row.text);
        } finally {
          await launcher.stop();
        }
      });
    }
  });

const sessionFolders = (release) =>
  (fs.existsSync(release) ? fs.readdirSync(release) : []).filter((name) => name.startsWith('client-'));

test('release mode: "play" runs the client from a session folder, which is gone once the game has ended',
  async (t) => {
    const folder = temporaryFolder('page-play');
    const { mirror, settings } = await startChannel(folder);
    const clientRecord = path.join(folder, 'client-run.txt');
    const launcher = await startLauncher(folder, {
      ...settings('channel/'),
      HALVEK_FAKE_CLIENT_SLEEP_MS: '3000',
      HALVEK_FAKE_CLIENT_RECORD: clientRecord,
    });
    cleanUp(t, folder, launcher, mirror);
    const release = path.join(launcher.cacheFolder, 'Halvek');

    const { page, asked } = await openReleasePage(launcher, `Версия 3 · ${news}`);
    await page.click('button[name=play]');
    // The game runs: the page waits with its buttons disabled, the client in its session folder.
    for (let tries = 0; !fs.existsSync(clientRecord); tries++) {
      assert.equal(await page.innerText('#s'), 'Проверка обновлений…', 'play ended before the game started');
      assert.ok(tries < 1200, 'the game client never started');
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    assert.deepEqual(await buttonsEnabled(page), [false, false, false, false]);
    const sessions = sessionFolders(release);
    assert.equal(sessions.length, 1, `session folders while the game runs: ${sessions}`);
    assert.ok(fs.existsSync(path.join(release, sessions[0], 'Game', 'Main.exe')));

    await statusLineIs(page, 'Проверка завершена');
    await page.waitForTimeout(1500);
    assert.deepEqual(asked(), ['status', 'play'], 'no update check and no progress poll around the game');
    assert.deepEqual(await buttonsEnabled(page), [true, true, true, true]);

    const run = fs.readFileSync(clientRecord, 'utf8').trim().split('\n');
    assert.deepEqual(run.slice(0, 3), ['arg=connect', 'arg=/u127.0.0.3', 'arg=/p44406']);
    assert.match(run[3], new RegExp(`^cwd=.*\\\\Halvek\\\\${sessions[0]}\\\\Game$`), 'the working folder is the entry\'s');
    assert.deepEqual(sessionFolders(release), [], 'the session folder is removed after the game');
    const installed = JSON.parse(fs.readFileSync(path.join(release, 'installed.json'), 'utf8'));
    assert.equal(installed.Version, 3);
    assert.equal(installed.News, news);
    assert.equal(installed.Entry, 'Game/Main.exe');
    assert.ok(fs.existsSync(path.join(release, `${installed.SHA256}.zip`)), 'the verified archive stays');
  });
