// The launcher as the page meets it: the native test kit in its user-interface
// mode, run from an install folder of its own, with an HTTPS test mirror (a
// client mirror, a release channel or both), a fake connect server and the fake
// game client, all from the native build.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repository = path.resolve(here, '..', '..');
const build = path.resolve(process.env.HALVEK_BUILD_DIR ?? path.join(repository, 'build', 'native'));

export const programs = {
  testkit: path.join(build, 'halvek-testkit'),
  mirror: path.join(build, 'tests', 'halvek-test-mirror'),
  connectServer: path.join(build, 'tests', 'fake-connect-server'),
  publish: path.join(build, 'tools', 'halvek-publish'),
  fakeClient: path.join(build, 'tests', 'fake-client.exe'),
};
const testCa = process.env.HALVEK_TEST_CA_FILE ?? path.join(repository, 'build', 'test-ca', 'ca.pem');
// The one-byte marker that the launcher accepts, as its sources define it.
export const markerValue = fs.readFileSync(path.join(repository, 'src', 'control', 'assets.h'), 'utf8')
  .match(/markerValue = "(.)"/)[1];
const winePrefix = process.env.HALVEK_TEST_WINEPREFIX ?? path.join(repository, 'build', 'wineprefix');

export function checkBuild() {
  const missing = [...Object.values(programs), testCa].filter((file) => !fs.existsSync(file));
  if (missing.length > 0) {
    throw new Error(`build the native tree first (cmake --build --preset native); missing: ${missing.join(', ')}`);
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Ends with the owner: every child started here is killed by its own id.
class Child {
  constructor(program, args, options = {}) {
    this.output = '';
    this.exited = new Promise((resolve) => {
      this.process = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
      this.process.on('exit', (code, signal) => resolve({ code, signal }));
      this.process.on('error', (error) => resolve({ code: null, signal: null, error }));
    });
    this.process.stdout.on('data', (chunk) => { this.output += chunk; });
    this.errors = '';
    this.process.stderr.on('data', (chunk) => { this.errors += chunk; });
  }

  async firstLine(limitMs) {
    const deadline = Date.now() + limitMs;
    for (;;) {
      const end = this.output.indexOf('\n');
      if (end >= 0) return this.output.slice(0, end);
      if (this.process.exitCode !== null || this.process.signalCode !== null) {
        throw new Error(`${this.process.spawnfile} ended before its first line: ${this.errors}`);
      }
      if (Date.now() > deadline) throw new Error(`${this.process.spawnfile} printed nothing: ${this.errors}`);
      await sleep(20);
    }
  }

  async stop() {
    if (this.process.exitCode === null && this.process.signalCode === null) this.process.kill('SIGKILL');
    return this.exited;
  }
}

export function temporaryFolder(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `halvek-${name}-`));
}

function writeFile(folder, relative, content) {
  const file = path.join(folder, ...relative.split('/'));
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, content);
  return file;
}

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// A client that the local check accepts: the fake client as Main.exe and the
// data files it requires, plus packs that make the download take a while.
function writeClient(folder, packs) {
  fs.mkdirSync(folder, { recursive: true });
  fs.copyFileSync(programs.fakeClient, path.join(folder, 'Main.exe'));
  writeFile(folder, 'Data/Local/Eng/text.bmd', 'text');
  writeFile(folder, 'Data/World1/terrain.att', 'terrain');
  writeFile(folder, 'fonts/serif.ttf', 'font');
  const digests = [];
  for (let i = 0; i < packs; i++) {
    const bytes = crypto.randomBytes(256 << 10);
    writeFile(folder, `Data/World1/pack-${i}.att`, bytes);
    digests.push(sha256(bytes));
  }
  return digests;
}

// What the program printed on standard output, once it has ended well.
async function run(program, args) {
  const child = new Child(program, args);
  const { code } = await child.exited;
  if (code !== 0) throw new Error(`${path.basename(program)} failed (${code}): ${child.errors}`);
  return child.output;
}

// The HTTPS test mirror with a published client below /client/. Each pack
// object answers after `objectDelayMs`; `manifestDelayMs` holds the manifest back.
export async function startMirror(folder, { packs = 16, objectDelayMs = 0, manifestDelayMs = 0 } = {}) {
  const root = path.join(folder, 'mirror');
  const digests = writeClient(path.join(folder, 'published'), packs);
  await run(programs.publish, ['client', path.join(folder, 'published'), path.join(root, 'client')]);
  const rules = digests.map((digest) => ({ path: `/client/o/${digest}`, delayMs: objectDelayMs }));
  if (manifestDelayMs > 0) rules.push({ path: '/client/manifest-windows.json', delayMs: manifestDelayMs });
  const mirror = await serveFolder(folder, root, rules);
  return { ...mirror, base: `${mirror.origin}/client/` };
}

// A release of the fake client, published and signed by the publisher's own
// tool with a key made for the run: the archive and "release.json" in
// root/channel/, the client's executable at "Game/Main.exe" inside the archive.
export async function publishRelease(folder, root, { version, news }) {
  const keyFile = path.join(folder, 'release.key');
  const key = (await run(programs.publish, ['keygen', keyFile])).trim();
  if (!/^[0-9a-f]{64}$/.test(key)) throw new Error(`keygen printed no public key: ${key}`);
  const client = path.join(folder, 'release-client');
  writeClient(path.join(client, 'Game'), 0);
  const channel = path.join(root, 'channel');
  await run(programs.publish, ['release', '--key', keyFile, '--version', String(version),
    '--entry', 'Game/Main.exe', '--news', news, client, channel]);
  return { key, record: fs.readFileSync(path.join(channel, 'release.json'), 'utf8') };
}

// The HTTPS test mirror serving the files below root: URL path /a/b is root/a/b.
// rules: answers held back, as the mirror's --rules file takes them.
export async function serveFolder(folder, root, rules = []) {
  fs.mkdirSync(root, { recursive: true });
  const rulesFile = writeFile(folder, 'rules.json', JSON.stringify(rules));
  const lease = writeFile(folder, 'mirror.lease', '0');
  const child = new Child(programs.mirror, ['--root', root, '--rules', rulesFile, '--lease', lease]);
  // The lease lets the mirror end by itself should this process die.
  let beat = 0;
  const renew = setInterval(() => fs.writeFileSync(lease, String(++beat)), 2000);
  const port = Number((await child.firstLine(20000)).replace(/^port /, ''));
  return {
    origin: `https://127.0.0.1:${port}`,
    async stop() {
      clearInterval(renew);
      fs.rmSync(lease, { force: true });
      await child.stop();
    },
  };
}

// The connect server on a loopback address of its own (they share port 44406).
export async function startConnectServer(channels = 3) {
  for (let attempt = 0; attempt < 20; attempt++) {
    // 127.X.Y.Z with X from 1: no fixed address of the tests, and unlikely another run's.
    const address = `127.${1 + crypto.randomInt(254)}.${crypto.randomInt(256)}.${1 + crypto.randomInt(254)}`;
    const child = new Child(programs.connectServer, [address, String(channels)]);
    try {
      await child.firstLine(10000);
      return { address, stop: () => child.stop() };
    } catch {
      await child.stop();
    }
  }
  throw new Error('no loopback address free for the connect server');
}

const launcherVariables = [
  'HALVEK_PERSONAL', 'HALVEK_SYNC_BASES', 'HALVEK_MANIFEST_NAME', 'HALVEK_LAUNCHER_VERSION',
  'HALVEK_RELEASE_CHANNEL', 'HALVEK_RELEASE_KEY', 'HALVEK_SYNC_AUTH', 'HALVEK_GAME_SERVER', 'HALVEK_CA_FILE',
];

// The test kit in its user-interface mode, run from "QARN Halvek" (no
// relocation) with a stand-in for Edge on PATH, so that it opens no browser.
export async function startLauncher(folder, settings) {
  const install = path.join(folder, 'QARN Halvek');
  fs.mkdirSync(install, { recursive: true });
  const program = path.join(install, 'halvek-testkit');
  fs.copyFileSync(programs.testkit, program);
  fs.chmodSync(program, 0o755);
  const bin = path.join(folder, 'bin');
  fs.chmodSync(writeFile(bin, 'microsoft-edge', '#!/bin/sh\nexit 0\n'), 0o755);

  const env = { ...process.env };
  for (const name of launcherVariables) delete env[name];
  Object.assign(env, {
    PATH: `${bin}:${process.env.PATH}`,
    XDG_CACHE_HOME: path.join(folder, 'cache'),
    XDG_DESKTOP_DIR: path.join(folder, 'desktop'),
    HALVEK_CA_FILE: testCa,
    WINEPREFIX: winePrefix,
    WINEDEBUG: '-all',
    ...settings,
  });
  const child = new Child(program, [], { cwd: install, env });
  const address = await child.firstLine(60000);
  if (!/^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{48}\/$/.test(address)) throw new Error(`unexpected address ${address}`);
  return {
    address,
    gameRoot: install,
    cacheFolder: env.XDG_CACHE_HOME,
    exited: child.exited,
    errors: () => child.errors,
    stop: () => child.stop(),
    // As the page sends them: POST with the launcher's own Origin and the marker.
    action(route) {
      const url = new URL(route, address);
      return new Promise((resolve, reject) => {
        const request = http.request(url, {
          method: 'POST',
          headers: { Origin: url.origin, 'X-Halvek': markerValue, 'Content-Length': '0' },
        }, (response) => {
          let body = '';
          response.setEncoding('utf8');
          response.on('data', (chunk) => { body += chunk; });
          response.on('end', () => resolve({ status: response.statusCode, body }));
        });
        request.on('error', reject);
        request.end();
      });
    },
  };
}

// What the page's status line, bar and folder line went through, recorded in
// the page itself so that no short-lived state is missed between two looks.
export const recordScreen = () => {
  window.__screens = [];
  document.addEventListener('DOMContentLoaded', () => {
    const take = () => {
      const fill = document.querySelector('#fill');
      window.__screens.push({
        text: document.querySelector('#s').textContent,
        bar: document.querySelector('#bar').hidden ? null : fill.style.width,
        folder: document.querySelector('#d').textContent,
        buttons: [...document.querySelectorAll('button')].map((b) => !b.disabled),
      });
    };
    take();
    new MutationObserver(take).observe(document.querySelector('main'),
      { subtree: true, childList: true, characterData: true, attributes: true });
  });
};
