// Drives the printer application's web interface in headless chromium:
// opens the system and printer pages, saves new printing defaults (darkest
// print density, mirror image) and checks they stay saved; or, with "jobs",
// shows the printer page with its jobs.  Screenshots go to the given folder.
//
// node web_defaults.js BASE-URL PRINTER SHOTS-DIR defaults|jobs
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require(process.env.PLAYWRIGHT_CORE || 'playwright-core');
// The browser program, as scripts/browser-tools chromium finds it.
if (!process.env.CHROMIUM) {
  console.error('CHROMIUM must name the chromium program (scripts/browser-tools chromium prints it)');
  process.exit(2);
}

const [base, printer, shots, mode] = process.argv.slice(2);
const flags = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
               '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// Fails the run with a message.
function expect(ok, message) {
  if (!ok) throw new Error(message);
}

// Opens a page, expects it to answer and keeps a screenshot of it.
async function visit(page, url, shot, text) {
  const response = await page.goto(base + url);
  expect(response && response.ok(), `${url} answered ${response && response.status()}`);
  if (text)
    expect((await page.content()).includes(text), `${url} does not show "${text}"`);
  await page.screenshot({ path: path.join(shots, shot), fullPage: true });
}

async function saveDefaults(page) {
  await visit(page, '/', 'system.png', printer);
  await visit(page, `/${printer}`, 'printer.png', 'Veldran OAKT');
  await visit(page, `/${printer}/media`, 'media.png', 'media');
  await visit(page, `/${printer}/printing`, 'printing-before.png', 'Print Darkness');
  await page.selectOption('select[name="print-darkness"]', '100');
  await page.check('input[name="mirror-image"]');
  await Promise.all([page.waitForNavigation(), page.click('input[type="submit"]')]);
  await page.screenshot({ path: path.join(shots, 'printing-saved.png'), fullPage: true });
  // A fresh load shows what the server kept.
  await visit(page, `/${printer}/printing`, 'printing-after.png');
  expect(await page.inputValue('select[name="print-darkness"]') === '100', 'print darkness not saved');
  expect(await page.isChecked('input[name="mirror-image"]'), 'mirror image not saved');
}

async function showJobs(page) {
  await visit(page, `/${printer}`, 'printer-jobs.png', 'Jobs');
}

(async () => {
  fs.mkdirSync(shots, { recursive: true });
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'veldprint-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM, headless: true, args: flags });
  try {
    const page = await context.newPage();
    if (mode === 'jobs')
      await showJobs(page);
    else
      await saveDefaults(page);
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
})().catch((e) => { console.error(e.message || e); process.exit(1); });
