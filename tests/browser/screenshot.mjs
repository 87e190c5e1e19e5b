// Pictures of the page as the player sees it, against the real launcher (the
// native test kit): personal mode while the client downloads, release mode
// after the status answer.
//   node screenshot.mjs [FOLDER]     (default: build/screenshots)
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { openBrowser } from './chromium.mjs';
import { checkBuild, startConnectServer, startLauncher, startMirror, temporaryFolder } from './fixtures.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const output = path.resolve(process.argv[2] ?? path.join(here, '..', '..', 'build', 'screenshots'));
const limit = { timeout: 90000 };

async function shoot(browser, name, settings, mirrorOptions, ready) {
  const folder = temporaryFolder(`shot-${name}`);
  const services = [];
  try {
    if (mirrorOptions) {
      const mirror = await startMirror(folder, mirrorOptions);
      services.push(mirror);
      settings.HALVEK_SYNC_BASES = mirror.base;
    }
    const connect = await startConnectServer(3);
    services.push(connect);
    const launcher = await startLauncher(folder, { ...settings, HALVEK_GAME_SERVER: connect.address });
    services.push(launcher);
    const page = await browser.context.newPage();
    await page.goto(launcher.address);
    await page.waitForFunction(ready, null, limit);
    await page.waitForTimeout(700);  // past the panel's fade-in
    const file = path.join(output, `page-${name}.png`);
    await page.screenshot({ path: file });
    await page.close();
    console.log(file);
  } finally {
    for (const service of services.reverse()) await service.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

checkBuild();
fs.mkdirSync(output, { recursive: true });
const browser = await openBrowser();
try {
  await shoot(browser, 'personal', { HALVEK_PERSONAL: 'yes' }, { packs: 24, objectDelayMs: 2500 },
    () => !document.querySelector('#bar').hidden && parseFloat(document.querySelector('#fill').style.width) > 0);
  await shoot(browser, 'release', { HALVEK_PERSONAL: 'no' }, null,
    () => ![...document.querySelectorAll('button')].some((b) => b.disabled) &&
      !['Подключение…', 'Проверка…'].includes(document.querySelector('#s').textContent));
} finally {
  await browser.close();
}
