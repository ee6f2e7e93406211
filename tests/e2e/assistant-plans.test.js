// Ondri's plans in headless Chromium against the real engine, sshd and a
// stand-in of the Tarvolin AI service: an upload plan becomes paused queue
// jobs that start only on Resume queue and carry the plan's exclude pattern
// into folders; a sync plan opens the comparison with the update plan, which
// leaves out what the plan does not name and runs only with its own Apply; a
// proposal the page refuses even when the engine sends it, Stop while a plan
// is made, and folders that are not there. In English and Danish.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openInLanguage, engineCall, waitUntil, makeTree, openPanel, connectServer } = require('./harness.js');
const { cloudSuite } = require('./assistant-suite.js');
const { startSshd } = require('./queue-sshd.js');

const suite = cloudSuite({ servers: { sshd: startSshd }, files: 'tarvolin-e2e-plans-' });

const expose = ['request', 'state', 'renderConnection'];

const texts = {
  en: {
    title: "Ondri's plan", upload: 'Upload', syncUpload: 'Update the server', here: 'This computer', server: 'Server',
    without: 'Without *.map', only: 'Only *.php', queued: 'In the queue, paused: 3. Check them under Transfers, then choose Resume queue to start.',
    resume: 'Resume queue', leftOut: "Left out by Ondri's plan", shown: 'The update plan is open. Nothing changes until you apply it.',
    invalid: 'Ondri could not turn this into a safe plan', stopped: 'The plan was stopped. Your task is back in the field.',
    folders: 'Open a local folder and a server folder first', applyTitle: 'Update the server',
    sameServer: 'Connect to the same server as when the plan was made, then choose Show plan again.',
    tooLong: 'The task is too long for a plan', secret: 'This looks like a password or key',
  },
  da: {
    title: 'Ondris plan', upload: 'Upload', syncUpload: 'Opdater serveren', here: 'Denne computer', server: 'Server',
    without: 'Uden *.map', only: 'Kun *.php', queued: 'I køen, sat på pause: 3. Tjek dem under Overførsler, og vælg så Genoptag køen for at starte.',
    resume: 'Genoptag køen', leftOut: 'Udeladt af Ondris plan', shown: 'Opdateringsplanen er åben. Intet ændres, før du anvender den.',
    invalid: 'Ondri kunne ikke gøre dette til en sikker plan', stopped: 'Planen blev stoppet. Din opgave er tilbage i feltet.',
    folders: 'Åbn først en lokal mappe og en servermappe', applyTitle: 'Opdater serveren',
    sameServer: 'Forbind til den samme server, som da planen blev lavet, og vælg så Vis plan igen.',
    tooLong: 'Opgaven er for lang til en plan', secret: 'Det ligner en adgangskode eller en nøgle',
  },
};

function plan(more = {}) {
  return {
    action: 'upload', from: 'dist', to: 'public_html', include: [], exclude: ['*.map'], deleteExtra: false,
    explanation: 'Upload dist to public_html without the .map files.', ...more,
  };
}

// A local tree and a server folder the test account owns, both open in the panels.
async function openFolders(page, name, localTree, serverTree = {}) {
  const local = path.join(suite.files, name);
  makeTree(local, localTree);
  const remote = suite.sshd.ownedFolder(name);
  makeTree(remote, serverTree);
  const { uid, gid } = fs.statSync(remote);
  for (const entry of fs.readdirSync(remote, { recursive: true })) fs.lchownSync(path.join(remote, entry), uid, gid);
  assert.equal(await connectServer(page, suite.sshd.profile()), null);
  await openPanel(page, 'local', local);
  await openPanel(page, 'remote', remote);
  return { local, remote };
}

async function openChat(page) {
  const answer = await engineCall(page, 'ai-cloud-consent', { consent: true });
  assert.equal(answer.aiCloud && answer.aiCloud.consent, true, JSON.stringify(answer));
  await page.click('#sidebar-ai');
  await waitUntil(page, () => !document.getElementById('ai-chat').hidden && !document.getElementById('ondri-plan-make').disabled);
}

async function makePlan(page, task) {
  await page.fill('#ai-chat-input', task);
  await page.click('#ondri-plan-make');
}

function cardShown(page) {
  return page.evaluate(() => {
    const card = document.querySelector('#ai-messages .ondri-plan');
    if (!card) return null;
    return {
      status: card.dataset.status,
      title: card.querySelector('.ondri-plan-title').textContent,
      label: document.getElementById(card.getAttribute('aria-labelledby')).textContent,
      action: card.querySelector('.ondri-plan-action').textContent,
      lines: [...card.querySelectorAll('.ondri-plan-line')].map((line) => line.textContent),
      message: card.querySelector('.ondri-plan-status') ? card.querySelector('.ondri-plan-status').textContent : null,
      buttons: [...card.querySelectorAll('button')].map((button) => [button.textContent, button.disabled]),
      focus: document.activeElement.id,
    };
  });
}

function chatShown(page) {
  return page.evaluate(() => ({
    messages: [...document.querySelectorAll('#ai-messages .ai-message')].map((li) => li.dataset.role),
    field: document.getElementById('ai-chat-input').value,
    status: document.getElementById('ai-chat-status').textContent,
    error: document.getElementById('ai-chat-error').hidden ? null : document.getElementById('ai-chat-error').textContent,
    busy: !document.getElementById('ai-chat-stop').hidden,
    focus: document.activeElement.id,
  }));
}

function filesBelow(root) {
  return fs.readdirSync(root, { recursive: true }).map((entry) => entry.split(path.sep).join('/')).sort();
}

test('an upload plan becomes paused queue jobs that start only on Resume queue, and its exclude pattern reaches into folders', async () => {
  for (const language of ['en', 'da']) {
    const text = texts[language];
    suite.cloud.requests.length = 0;
    suite.cloud.plan = plan();
    await suite.withPage(async (page) => {
      const { local, remote } = await openFolders(page, `upload-${language}`, {
        dist: null, 'dist/assets': null, 'dist/index.html': '<html></html>', 'dist/app.js': 'run()', 'dist/app.js.map': '{}',
        'dist/assets/logo.svg': '<svg/>', 'dist/assets/logo.svg.map': '{}',
      }, { public_html: null, 'public_html/.keep': '' });
      await openChat(page);
      const task = '  upload dist to public_html without .map files  ';
      await makePlan(page, task);
      await page.locator('#ai-messages .ondri-plan').waitFor();
      const sent = suite.cloud.plans();
      assert.equal(sent.length, 1);
      assert.deepEqual(sent[0].body, { context: { localFolder: 'local', remoteFolder: 'remote' }, lang: language, request: task.trim() },
        'the service hears the task and the language, never a folder');
      let card = await cardShown(page);
      assert.deepEqual([card.status, card.title, card.label, card.action], ['open', text.title, text.title, text.upload]);
      assert.deepEqual(card.lines.slice(0, 2).map((line) => line.replace(/\s+/g, ' ')), [
        `${language === 'da' ? 'Fra' : 'From'} ${text.here} ${local}/dist`, `${language === 'da' ? 'Til' : 'To'} ${text.server} ${remote}/public_html`,
      ]);
      assert.ok(card.lines[2].endsWith(text.without), card.lines[2]);
      assert.equal(card.focus, 'ondri-plan-1-show', 'focus waits on Show plan');
      let chat = await chatShown(page);
      assert.deepEqual([chat.messages, chat.field, chat.busy], [['user', 'assistant'], '', false]);

      await page.click('#ondri-plan-1-show');
      // The engine keeps the queue of the round before.
      await waitUntil(page, ([folder]) => window.tarvolinPage.state.jobs.filter((job) => job.path === folder).length === 3
        && window.tarvolinPage.state.page === 'transfers', [`${remote}/public_html`]);
      const queued = await page.evaluate(([folder]) => {
        const { state } = window.tarvolinPage;
        return {
          paused: state.queuePaused,
          jobs: state.jobs.filter((job) => job.path === folder).map((job) => [job.name, job.kind, job.status, job.path, job.jobExclude, job.jobInclude || null]).sort(),
          button: document.getElementById('pause-queue').textContent,
        };
      }, [`${remote}/public_html`]);
      assert.deepEqual(queued, {
        paused: true,
        jobs: [
          ['app.js', 'file', 'Waiting', `${remote}/public_html`, ['*.map'], null],
          ['assets', 'folder', 'Waiting', `${remote}/public_html`, ['*.map'], null],
          ['index.html', 'file', 'Waiting', `${remote}/public_html`, ['*.map'], null],
        ],
        button: text.resume,
      });
      card = await cardShown(page);
      assert.deepEqual([card.status, card.message], ['shown', text.queued]);
      assert.deepEqual(filesBelow(path.join(remote, 'public_html')), ['.keep'], 'nothing moved before Resume queue');

      await page.click('#pause-queue');
      await waitUntil(page, ([folder]) => window.tarvolinPage.state.jobs.filter((job) => job.path === folder)
        .every((job) => job.status === 'Complete'), [`${remote}/public_html`], 120000);
      assert.deepEqual(filesBelow(path.join(remote, 'public_html')), ['.keep', 'app.js', 'assets', 'assets/logo.svg', 'index.html'],
        'the .map files stayed behind, inside the folder too');
    }, { expose, open: openInLanguage(suite.engine.url, language) });
  }
});

test('a download plan with Only picks the matching files and every folder, and inside an unnamed folder only matching files come', async () => {
  for (const language of ['en', 'da']) {
    suite.cloud.plan = plan({
      action: 'download', from: 'site', to: '.', include: ['*.html', 'pages/'], exclude: [],
      explanation: 'Download the HTML pages of site.',
    });
    await suite.withPage(async (page) => {
      const { local, remote } = await openFolders(page, `download-${language}`, {}, {
        site: null, 'site/docs': null, 'site/pages': null, 'site/index.html': '<html></html>', 'site/app.js': 'run()',
        'site/docs/guide.html': '<p>', 'site/docs/notes.txt': 'notes', 'site/pages/a.html': '<p>', 'site/pages/other.txt': 'x',
      });
      await openChat(page);
      await makePlan(page, 'download the html pages of site');
      await page.locator('#ai-messages .ondri-plan').waitFor();
      const card = await cardShown(page);
      assert.equal(card.lines[0].replace(/\s+/g, ' '), `${language === 'da' ? 'Fra' : 'From'} ${texts[language].server} ${remote}/site`);
      await page.click('#ondri-plan-1-show');
      await waitUntil(page, ([folder]) => window.tarvolinPage.state.jobs.filter((job) => job.path === folder).length === 3, [local]);
      const jobs = await page.evaluate(([folder]) => window.tarvolinPage.state.jobs.filter((job) => job.path === folder)
        .map((job) => [job.name, job.kind, job.direction, job.status, job.jobInclude || null]).sort(), [local]);
      assert.deepEqual(jobs, [
        ['docs', 'folder', 'download', 'Waiting', ['*.html', 'pages/']],
        ['index.html', 'file', 'download', 'Waiting', null],
        ['pages', 'folder', 'download', 'Waiting', null],
      ]);
      assert.deepEqual(filesBelow(local), [], 'nothing came before Resume queue');
      await page.click('#pause-queue');
      await waitUntil(page, ([folder]) => window.tarvolinPage.state.jobs.filter((job) => job.path === folder)
        .every((job) => job.status === 'Complete'), [local], 120000);
      assert.deepEqual(filesBelow(local), ['docs', 'docs/guide.html', 'index.html', 'pages', 'pages/a.html', 'pages/other.txt']);
    }, { expose, open: openInLanguage(suite.engine.url, language) });
  }
});

test('a sync plan opens the comparison with its update plan, leaves out what it does not name, and runs only with Apply', async () => {
  for (const language of ['en', 'da']) {
    const text = texts[language];
    suite.cloud.plan = plan({
      action: 'sync-upload', from: '.', to: '.', include: ['*.php'], exclude: ['*.map'],
      explanation: 'Update the server with the PHP files.',
    });
    await suite.withPage(async (page) => {
      const { remote } = await openFolders(page, `sync-${language}`, {
        lib: null, css: null, 'index.php': '<?php', 'index.php.map': '{}', 'readme.txt': 'read me', 'lib/a.php': '<?php', 'css/site.css': 'b{}',
      });
      await openChat(page);
      await makePlan(page, 'update the server with the php files');
      await page.locator('#ai-messages .ondri-plan').waitFor();
      const card = await cardShown(page);
      assert.equal(card.action, text.syncUpload);
      assert.ok(card.lines[2].includes(text.only), card.lines[2]);
      const scans = [];
      page.on('request', (r) => {
        const body = r.url().endsWith('/api') ? JSON.parse(r.postData() || '{}') : {};
        if (body.action === 'compare-tree') scans.push(body);
      });
      await page.click('#ondri-plan-1-show');
      await waitUntil(page, () => !document.getElementById('plan-panel').hidden, null, 60000);
      assert.deepEqual(scans.map((scan) => scan.jobExclude), [['*.map']], 'the scan carries the exclude pattern');
      const shown = await page.evaluate(() => ({
        view: document.getElementById('compare-view').value,
        hint: document.getElementById('compare-hint').textContent,
        rows: [...document.querySelectorAll('#compare-rows tr')].map((tr) => [tr.children[0].textContent, tr.dataset.status, tr.children[3].textContent]),
        step: document.getElementById('plan-step-title').textContent,
        focus: document.activeElement.id,
      }));
      assert.equal(shown.view, 'upload');
      assert.ok(shown.hint.includes('Update the server with the PHP files.'), shown.hint);
      const byName = Object.fromEntries(shown.rows.map(([name, status, result]) => [name, [status, result]]));
      assert.deepEqual(Object.keys(byName).sort(), ['css', 'css/site.css', 'index.php', 'lib', 'lib/a.php', 'readme.txt'], 'the .map file was never scanned');
      for (const name of ['css', 'css/site.css', 'readme.txt']) {
        assert.equal(byName[name][0], 'keep', name);
        assert.ok(byName[name][1].endsWith(text.leftOut), byName[name][1]);
      }
      assert.deepEqual(['index.php', 'lib', 'lib/a.php'].map((name) => byName[name][0]), ['create-file', 'create-folder', 'create-file']);
      assert.deepEqual([shown.step, shown.focus], [text.applyTitle, 'plan-next'], 'the apply flow waits at its summary');
      assert.deepEqual(filesBelow(remote), [], 'nothing changes before Apply');
      assert.equal((await cardShown(page)).message, text.shown);

      await page.click('#plan-next');
      await waitUntil(page, () => !document.getElementById('plan-back').hidden && document.getElementById('plan-stop').hidden, null, 120000);
      assert.deepEqual(filesBelow(remote), ['index.php', 'lib', 'lib/a.php']);
      await page.click('#compare-close');
      assert.equal(await page.evaluate(() => document.getElementById('compare-dialog').open), false);
    }, { expose, open: openInLanguage(suite.engine.url, language) });
  }
});

test('the page refuses a proposal it would not run, Stop hands the task back, and missing folders are said', async () => {
  for (const language of ['en', 'da']) {
    const text = texts[language];
    suite.cloud.plan = plan();
    await suite.withPage(async (page) => {
      await openChat(page);
      await makePlan(page, 'upload dist');
      await waitUntil(page, () => !document.getElementById('ai-chat-error').hidden);
      let chat = await chatShown(page);
      assert.ok(chat.error.startsWith(text.folders), chat.error);
      assert.deepEqual([chat.messages, chat.field], [[], 'upload dist'], 'without open folders nothing is asked');
      const other = language === 'en' ? 'da' : 'en';
      await page.selectOption('#language-select', other);
      assert.ok((await chatShown(page)).error.startsWith(texts[other].folders), 'the page words its own problem again');
      await page.selectOption('#language-select', language);

      // The page's own checks come before anything is asked.
      const refusedTasks = [['x'.repeat(501), text.tooLong], ['upload dist, password=Sommer2026x', text.secret]];
      for (const [task, title] of refusedTasks) {
        await makePlan(page, task);
        await waitUntil(page, (shown) => !document.getElementById('ai-chat-error').hidden
          && document.getElementById('ai-chat-error').textContent.startsWith(shown), title);
        chat = await chatShown(page);
        assert.deepEqual([chat.messages, chat.field], [[], task]);
      }
      const notSent = ['upload dist', ...refusedTasks.map(([task]) => task)];
      assert.equal(suite.cloud.plans().filter((r) => notSent.includes(r.body.request)).length, 0, 'nothing was sent');

      const { local, remote } = await openFolders(page, `refuse-${language}`, { dist: null, 'dist/a.txt': 'a' }, { public_html: null, 'public_html/.keep': '' });
      // Whatever the engine answers, the page runs only what it checked itself.
      for (const hostile of [{ deleteExtra: true }, { action: 'delete' }, { localFolder: '/etc' }, { remoteFolder: '/' }]) {
        await page.route('**/api', async (route) => {
          const body = JSON.parse(route.request().postData() || '{}');
          const response = await route.fetch();
          if (body.action !== 'ondri-plan') {
            await route.fulfill({ response });
            return;
          }
          const answer = await response.json();
          assert.ok(answer.ondriPlan, JSON.stringify(answer));
          await route.fulfill({ response, json: { ...answer, ondriPlan: { ...answer.ondriPlan, ...hostile } } });
        });
        const answered = page.waitForResponse((r) => r.url().endsWith('/api') && (r.request().postData() || '').includes('"ondri-plan"'), { timeout: 60000 });
        await makePlan(page, 'upload dist to public_html');
        await answered;
        await waitUntil(page, () => !document.getElementById('ai-chat-error').hidden && document.getElementById('ai-chat-input').value !== '');
        chat = await chatShown(page);
        assert.ok(chat.error.startsWith(text.invalid), `${JSON.stringify(hostile)}: ${chat.error}`);
        assert.deepEqual([chat.messages, chat.field, chat.busy, chat.focus], [[], 'upload dist to public_html', false, 'ai-chat-input']);
        await page.unroute('**/api');
      }

      // A plan through a link on this computer could lead anywhere: the engine refuses it, nothing is queued.
      fs.symlinkSync(path.join(local, 'dist'), path.join(local, 'linked'));
      suite.cloud.plan = plan({ from: 'linked' });
      const linkAnswer = page.waitForResponse((r) => r.url().endsWith('/api') && (r.request().postData() || '').includes('"ondri-plan"'), { timeout: 60000 });
      await makePlan(page, 'upload linked to public_html');
      const linkRefusal = await (await linkAnswer).json();
      assert.equal(linkRefusal.error && linkRefusal.error.code, 'AI_PLAN_INVALID', JSON.stringify(linkRefusal));
      await waitUntil(page, () => !document.getElementById('ai-chat-error').hidden && document.getElementById('ai-chat-input').value !== '');
      chat = await chatShown(page);
      assert.ok(chat.error.startsWith(text.invalid), chat.error);
      assert.deepEqual([chat.messages, chat.field], [[], 'upload linked to public_html']);
      suite.cloud.plan = plan();

      suite.cloud.planHold = true;
      const asked = suite.cloud.plans().length;
      await makePlan(page, 'upload dist to public_html');
      await waitUntil(page, () => !document.getElementById('ai-chat-stop').hidden);
      const finished = page.waitForResponse((r) => r.url().endsWith('/api') && (r.request().postData() || '').includes('"ondri-plan"'), { timeout: 60000 });
      assert.ok(await (async () => {
        for (let i = 0; i < 600 && suite.cloud.plans().length === asked; i += 1) await new Promise((resolve) => { setTimeout(resolve, 50); });
        return suite.cloud.plans().length > asked;
      })(), 'the plan was asked for');
      await page.click('#ai-chat-stop');
      chat = await chatShown(page);
      assert.deepEqual([chat.messages, chat.field, chat.status, chat.busy, chat.focus], [[], 'upload dist to public_html', text.stopped, false, 'ai-chat-input']);
      suite.cloud.planHold = false;
      suite.cloud.release();
      assert.ok((await (await finished).json()).ondriPlan, 'the engine still answered');
      chat = await chatShown(page);
      assert.deepEqual([chat.messages, chat.field, chat.status], [[], 'upload dist to public_html', text.stopped], 'the late answer changes nothing');

      await page.click('#ondri-plan-make');
      await page.locator('#ai-messages .ondri-plan').waitFor();
      await page.click('#disconnect');
      await waitUntil(page, () => !window.tarvolinPage.state.profile);
      await page.click('#ai-messages .ondri-plan button.primary');
      let card = await cardShown(page);
      assert.deepEqual([card.status, card.message, card.focus], ['open', text.sameServer, 'ondri-plan-1-show'], 'a plan runs only on its own server');
      assert.equal(await connectServer(page, suite.sshd.profile()), null);
      fs.rmSync(path.join(remote, 'public_html'), { recursive: true });
      await page.click('#ai-messages .ondri-plan button.primary');
      await waitUntil(page, () => document.querySelector('#ai-messages .ondri-plan').dataset.status === 'open'
        && document.querySelector('#ai-messages .ondri-plan .ondri-plan-status').textContent !== '');
      card = await cardShown(page);
      assert.ok(card.message.includes(`${local}/dist`) && card.message.includes(`${remote}/public_html`), card.message);
      assert.equal(await page.evaluate(([folder]) => window.tarvolinPage.state.jobs.filter((job) => job.path === folder).length, [`${remote}/public_html`]), 0);

      await page.click('#ai-messages .ondri-plan button:not(.primary)');
      const cancelled = await cardShown(page);
      assert.deepEqual([cancelled.status, cancelled.buttons, cancelled.focus], ['cancelled', [], 'ai-chat-input']);
    }, { expose, open: openInLanguage(suite.engine.url, language)});
  }
});
