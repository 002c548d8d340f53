// Drives the printer application's web interface in headless chromium as a
// user would: "Print Test Page" on the printer's page, then "What the
// printer got" from its button, until the test print's pages show there.
// Keeps screenshots of both pages, and saves the first page's preview and
// full-size pictures as the browser gets them, for the caller to compare
// with the device's stream.
//
// node test_page_history.js BASE-URL PRINTER PAGES SHOTS-DIR PICTURES-DIR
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

const [base, printer, pagesWanted, shots, pictures] = process.argv.slice(2);
const flags = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
               '--disable-background-networking', '--disable-component-update', '--disable-sync'];

function expect(ok, message) {
  if (!ok) throw new Error(message);
}

// A full-page screenshot; PAPPL's footer is fixed to the window's bottom,
// which a full-page picture would show in the middle of a long page, so
// it goes to the page's end for the picture.
async function shoot(page, name) {
  await page.addStyleTag({ content: '.footer { position: static; }' });
  await page.screenshot({ path: path.join(shots, name), fullPage: true });
}

async function printTestPage(page) {
  const response = await page.goto(`${base}/${printer}/`);
  expect(response && response.ok(), `the printer's page answered ${response && response.status()}`);
  await Promise.all([page.waitForNavigation(),
                     page.click('input[type="submit"][value="Print Test Page"]')]);
  expect((await page.content()).includes('Test page printed.'), 'no "Test page printed." after the button');
  await shoot(page, 'test-page-printed.png');
}

// The section of the test print's job on "What the printer got".
const testPrint = 'section.kept-job:has(.job-name:text-is("Test Page"))';

// Opens "What the printer got" from the printer's page and reloads it until
// the test print has ended and its pages are there with their pictures
// loaded; the page says "Still printing" until then.
async function openHistory(page) {
  await page.goto(`${base}/${printer}/`);
  await Promise.all([page.waitForNavigation(), page.click('text=What the printer got')]);
  const wanted = Number(pagesWanted);
  for (let attempt = 0; ; attempt++) {
    const shown = await page.$$eval(`${testPrint} img.sent`, (imgs) =>
      imgs.filter((i) => i.complete && i.naturalWidth > 0).length);
    if (shown >= wanted)
      break;
    expect(attempt < 600, `the test print's ${wanted} pages never showed (${shown} did)`);
    await page.waitForTimeout(500);
    await page.reload();
  }
  // Every other job's pictures too, before the page's picture is taken: a
  // picture that did not load is asked for again with the page.
  for (let attempt = 0; ; attempt++) {
    const missing = await page.$$eval('img.sent', (imgs) =>
      imgs.filter((i) => !(i.complete && i.naturalWidth > 0)).length);
    if (missing === 0)
      break;
    expect(attempt < 60, `${missing} pictures of the page never loaded`);
    await page.waitForTimeout(500);
    if (attempt % 4 === 3)
      await page.reload();
  }
  const text = await page.textContent(testPrint);
  for (const word of ['Paper', 'Resolution', 'Media', 'Density', 'Copies', 'Duplex', 'Mirror', 'Bands'])
    expect(text.includes(word), `the test print's records do not show "${word}"`);
  await shoot(page, 'what-the-printer-got.png');
}

// The test print's first page's pictures: the preview's source and the
// full-size link, fetched in the browser's session; the full size also
// opens by a click.
async function savePictures(page) {
  const preview = await page.getAttribute(`${testPrint} img.sent`, 'src');
  const full = await page.getAttribute(`${testPrint} a:has(img.sent)`, 'href');
  for (const [url, name] of [[preview, 'preview-1.png'], [full, 'full-1.png']]) {
    const response = await page.request.get(new URL(url, page.url()).href);
    expect(response.ok() && response.headers()['content-type'] === 'image/png', `${url} is not a PNG`);
    fs.writeFileSync(path.join(pictures, name), await response.body());
  }
  await Promise.all([page.waitForNavigation(), page.click(`${testPrint} img.sent >> nth=0`)]);
  expect(page.url().includes('size=full'), `the picture opens ${page.url()}, not the full size`);
}

(async () => {
  fs.mkdirSync(shots, { recursive: true });
  fs.mkdirSync(pictures, { recursive: true });
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'veldprint-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM, headless: true, args: flags });
  try {
    const page = await context.newPage();
    await printTestPage(page);
    await openHistory(page);
    await savePictures(page);
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
})().catch((e) => { console.error(e.message || e); process.exit(1); });
