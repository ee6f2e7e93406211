// Ondri following along, in headless Chromium against the real engine: a
// failed connection puts a tip card with the program's own explanation and a
// badge on the header button while the panel stays closed, the same failure
// again counts the card up, the activity view shows the log, which outlives
// a reload of the window; "Explain more" and "Summarize with Ondri" send the
// stand-in of the Tarvolin AI service only the events' share fields, and
// only after consent. A real SSH server's new key, the connection and its
// end are logged without a card. In English and Danish.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openInLanguage, engineCall, waitUntil, freePort } = require('./harness.js');
const { cloudSuite } = require('./assistant-suite.js');
const { startSshd } = require('./queue-sshd.js');

const suite = cloudSuite({ servers: { sshd: () => startSshd({ passwords: true }) } });

const texts = {
  en: {
    explanation: 'Could not reach the serverCheck the server address, port and your connection, then try again.',
    title: 'The connection failed', badge: (n) => `${n} new tip${n === 1 ? '' : 's'} from Ondri`, live: 'Ondri has a tip: The connection failed',
    type: 'Connection failed', times: '2 times', streak: '3 failures in a row', local: 'Only on this computer:', ask: 'Explain what happened and what I should do: Connection failed (SFTP · ',
    summary: 'Summarize what I have done in Tarvolin, from ', cleared: 'Activity cleared.', empty: 'Nothing yet. Connections, transfers and syncs show up here.',
  },
  da: {
    explanation: 'Serveren kunne ikke nåsTjek serverens adresse, port og din forbindelse, og prøv så igen.',
    title: 'Forbindelsen mislykkedes', badge: (n) => `${n} ${n === 1 ? 'nyt tip' : 'nye tips'} fra Ondri`, live: 'Ondri har et tip: Forbindelsen mislykkedes',
    type: 'Forbindelsen mislykkedes', times: '2 gange', streak: '3 fejl i træk', local: 'Kun på denne computer:', ask: 'Forklar, hvad der skete, og hvad jeg skal gøre: Forbindelsen mislykkedes (SFTP · ',
    summary: 'Opsummér, hvad jeg har lavet i Tarvolin, ud fra ', cleared: 'Aktiviteten er ryddet.', empty: 'Intet endnu. Forbindelser, overførsler og synkroniseringer vises her.',
  },
};

// Words of this computer that must never leave it.
const privateWords = { server: 'Kunde Hansen prod', user: 'mettehansen' };

function tips(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      open: $('ai-panel').dataset.open,
      badge: $('ondri-badge').hidden ? null : $('ondri-badge').textContent,
      badgeLabel: $('ondri-badge-label').textContent,
      live: $('ondri-live').textContent,
      listHidden: $('ondri-cards').hidden,
      cards: [...document.querySelectorAll('#ondri-cards .ondri-card')].map((card) => ({
        kind: card.dataset.kind,
        title: card.querySelector('.ondri-card-title').textContent,
        times: card.querySelector('.ondri-card-times') ? card.querySelector('.ondri-card-times').getAttribute('aria-label') : null,
        text: card.querySelector('.ondri-card-text').textContent,
        visible: card.getClientRects().length > 0,
      })),
      figure: $('ai-panel').dataset.ondri,
      count: $('ondri-view-activity').dataset.count,
      focus: document.activeElement.id,
    };
  });
}

function timeline(page) {
  return page.evaluate(() => [...document.querySelectorAll('#ondri-timeline li')].map((li) => ({
    type: li.dataset.type || null,
    tone: li.dataset.tone || null,
    text: li.querySelector('.ondri-entry-type') ? li.querySelector('.ondri-entry-type').textContent : li.textContent,
    detail: li.querySelector('.ondri-entry-detail') ? li.querySelector('.ondri-entry-detail').textContent : null,
    local: li.querySelector('.ondri-entry-local') ? li.querySelector('.ondri-entry-local').textContent : null,
  })));
}

// A saved server on a loopback port nothing listens on, so connecting fails
// at once with the program's own problem.
async function savedDeadServer(page) {
  const port = await freePort();
  const profile = { protocol: 'sftp', host: '127.0.0.1', port, user: privateWords.user, key: '' };
  const saved = await engineCall(page, 'save-site', { site: { id: '', name: privateWords.server, profile, remember: false, restore: false } });
  assert.equal(saved.error, undefined, JSON.stringify(saved));
  await page.reload();
  await page.waitForSelector('#quick-connect:not([inert])', { state: 'attached' });
  return profile;
}

async function failConnect(page, profile, expected) {
  await page.selectOption('#quick-protocol', profile.protocol);
  await page.fill('#quick-host', profile.host);
  await page.fill('#quick-user', profile.user);
  await page.fill('#quick-port', String(profile.port));
  await page.click('#quick-submit');
  await waitUntil(page, (n) => Number(document.getElementById('ondri-view-activity').dataset.count) === n, expected);
  await waitUntil(page, () => !document.getElementById('quick-submit').disabled);
  // A saved server's failure is shown in Saved servers; the person closes it.
  if (await page.evaluate(() => document.getElementById('connect-dialog').open)) {
    await page.keyboard.press('Escape');
    await waitUntil(page, () => !document.getElementById('connect-dialog').open);
  }
}

const opener = (language) => openInLanguage(suite.engine.url, language);

test('a failed connection makes a tip card and a badge while the panel stays closed; again counts it up; the log outlives a reload', async () => {
  for (const language of ['en', 'da']) {
    await suite.withPage(async (page) => {
      const profile = await savedDeadServer(page);
      await failConnect(page, profile, 1);
      let seen = await tips(page);
      assert.equal(seen.open, 'false', 'the panel never opens by itself');
      assert.deepEqual([seen.badge, seen.badgeLabel, seen.live], ['1', texts[language].badge(1), texts[language].live]);
      assert.equal(seen.cards.length, 1);
      assert.deepEqual([seen.cards[0].kind, seen.cards[0].title, seen.cards[0].times], ['connect-failed', texts[language].title, null]);
      assert.equal(seen.cards[0].text, texts[language].explanation, 'the program explains at once, in the page\'s language');
      assert.equal(suite.cloud.chats().length, 0, 'nothing leaves by itself');

      // The engine holds back the next attempts for a while, so they fail with
      // another code: of three failures, two share a code and count up, and
      // three in a row make a streak card besides.
      await failConnect(page, profile, 2);
      await failConnect(page, profile, 3);
      seen = await tips(page);
      assert.deepEqual([seen.cards[0].kind, seen.cards[0].title], ['streak', texts[language].streak]);
      const plain = seen.cards.slice(1);
      assert.ok(plain.every((card) => card.kind === 'connect-failed' && card.title === texts[language].title), JSON.stringify(plain));
      assert.deepEqual(plain.map((card) => card.times).filter(Boolean), [texts[language].times], 'counted up, not repeated');
      assert.equal(plain.length, 2);
      assert.equal(seen.badge, '4', 'every card put while closed is news');

      await page.click('#sidebar-ai');
      await waitUntil(page, () => document.getElementById('ai-panel').dataset.open === 'true');
      seen = await tips(page);
      assert.deepEqual([seen.badge, seen.badgeLabel, seen.cards[0].visible], [null, '', true], 'seen once the panel shows the cards');
      assert.equal(seen.figure, '12-attention', 'Ondri looks up while a tip waits');
      // Dismissing with the keyboard keeps focus in the list, on the card now in its place.
      await page.focus('#ondri-cards .ondri-card:first-child .ondri-dismiss');
      await page.keyboard.press('Enter');
      const after = await page.evaluate(() => ({
        kinds: [...document.querySelectorAll('#ondri-cards .ondri-card')].map((card) => card.dataset.kind),
        focused: document.activeElement.classList.contains('ondri-dismiss') && document.activeElement.closest('.ondri-card') === document.querySelector('#ondri-cards .ondri-card'),
      }));
      assert.deepEqual(after, { kinds: ['connect-failed', 'connect-failed'], focused: true });

      await page.click('#ondri-view-activity');
      let rows = await timeline(page);
      assert.equal(rows.length, 3);
      for (const row of rows) {
        assert.deepEqual([row.type, row.tone, row.text], ['connect-failed', 'error', texts[language].type]);
        assert.match(row.detail, /^SFTP · [A-Z][A-Z0-9_]+$/);
        assert.equal(row.local, `${texts[language].local} ${privateWords.server}`);
      }
      assert.equal((await tips(page)).cards[0].visible, false, 'the cards stand aside in the activity view');

      // A failure while the activity view shows is news again, though the panel is open.
      await failConnect(page, profile, 4);
      assert.equal((await tips(page)).badge, '2');

      await page.reload();
      await page.waitForSelector('#quick-connect:not([inert])', { state: 'attached' });
      await page.click('#sidebar-ai');
      await page.click('#ondri-view-activity');
      rows = await timeline(page);
      assert.equal(rows.length, 4, 'this window keeps its log across a reload');
      assert.equal((await tips(page)).cards.length, 0, 'cards live in memory only');

      await page.click('#ondri-clear');
      rows = await timeline(page);
      seen = await tips(page);
      assert.deepEqual([rows.map((r) => r.text), seen.count, seen.focus], [[texts[language].empty], '0', 'ondri-view-activity']);
      assert.equal(await page.textContent('#ondri-activity-status'), texts[language].cleared);
      assert.equal(await page.evaluate(() => sessionStorage.getItem('tarvolin-ondri-events')), null);
    }, { expose: ['request'], open: opener(language) });
  }
});

test('with tips switched off events are still logged, from every area, but no card or badge appears', async () => {
  await suite.withPage(async (page) => {
    const profile = await savedDeadServer(page);
    await page.click('#sidebar-ai');
    await page.click('#ai-source-button');
    await page.uncheck('#ondri-tips-panel');
    await page.click('#ai-close');
    assert.equal(await page.evaluate(() => localStorage.getItem('tarvolin-ondri-tips')), 'off');
    assert.equal(await page.isChecked('#settings-ondri-tips'), false, 'both switches follow');
    await failConnect(page, profile, 1);
    const seen = await tips(page);
    assert.deepEqual([seen.cards.length, seen.listHidden, seen.badge], [0, true, null]);

    // What the comparison and the sync profiles tell the page reaches the log, named by the saved server.
    await page.evaluate((account) => {
      const { emitEvent } = window.tarvolinPage;
      emitEvent('compare-done', { differences: 7, protocol: 'sftp', server: account.host, profile: account });
      emitEvent('sync-failed', { count: 0, protocol: 'ftp', name: 'Nightly reports' });
      emitEvent('schedule-waiting', { count: 4, code: 'PLAN_WAITING', problem: null, protocol: 'sftp', name: 'Nightly reports' });
    }, profile);
    await page.click('#sidebar-ai');
    await page.click('#ondri-view-activity');
    const rows = await timeline(page);
    assert.deepEqual(rows.slice(0, 3).map((r) => [r.text, r.detail, r.local]), [
      ['Scheduled sync waits: 4 changes to confirm', 'SFTP · PLAN_WAITING', 'Only on this computer: Nightly reports'],
      ['Sync profile failed', 'FTP', 'Only on this computer: Nightly reports'],
      ['Comparison finished: 7 differences', 'SFTP', `Only on this computer: ${privateWords.server}`],
    ]);
    assert.equal((await tips(page)).cards.length, 0, 'still no card with tips off');

    // A burst of events (a queue of small files logs one per file) is written
    // to the window's storage at its end; a reload right after it keeps them all.
    await page.evaluate((account) => {
      const { emitEvent } = window.tarvolinPage;
      for (const differences of [11, 12, 13]) emitEvent('compare-done', { differences, protocol: 'sftp', server: account.host, profile: account });
    }, profile);
    await page.reload();
    await page.waitForSelector('#quick-connect:not([inert])', { state: 'attached' });
    await page.click('#sidebar-ai');
    await page.click('#ondri-view-activity');
    const kept = await timeline(page);
    assert.deepEqual(kept.slice(0, 4).map((r) => r.text), [
      'Comparison finished: 13 differences', 'Comparison finished: 12 differences', 'Comparison finished: 11 differences',
      'Scheduled sync waits: 4 changes to confirm',
    ]);
  }, { expose: ['request', 'emitEvent'], open: opener('en') });
});

test('Explain more waits for consent, then sends only share fields; Summarize sends the log in the same form', async () => {
  for (const language of ['en', 'da']) {
    suite.cloud.requests.length = 0;
    suite.cloud.answer = { first: ['Check the server.'], rest: [], hold: false, error: null };
    await suite.withPage(async (page) => {
      const answer = await engineCall(page, 'ai-cloud-consent', { consent: false });
      assert.equal(answer.aiCloud.consent, false);
      const profile = await savedDeadServer(page);
      await failConnect(page, profile, 1);
      await page.click('#sidebar-ai');
      await page.click('#ondri-cards .ondri-explain');
      await waitUntil(page, () => !document.getElementById('ai-consent').hidden);
      assert.equal((await tips(page)).focus, 'ai-consent-check');
      assert.equal(suite.cloud.chats().length, 0, 'nothing before consent');

      await page.check('#ai-consent-check');
      await page.click('#ai-consent-accept');
      await waitUntil(page, () => document.querySelectorAll('#ai-messages .ai-copy').length === 1);
      assert.equal(suite.cloud.chats().length, 1);
      const sent = suite.cloud.chats()[0].body;
      const [event] = sent.events;
      assert.deepEqual(Object.keys(event).sort(), ['at', 'code', 'count', 'direction', 'protocol', 'type']);
      assert.deepEqual([event.type, event.count, event.direction, event.protocol], ['connect-failed', 0, '', 'sftp']);
      assert.match(event.code, /^[A-Z][A-Z0-9_]+$/);
      assert.ok(event.at >= 0 && event.at <= 86400);
      assert.deepEqual([sent.codes, sent.context.protocol, sent.events.length], [[event.code], 'sftp', 1]);
      assert.equal(sent.messages.length, 1);
      assert.equal(sent.messages[0].content, `${texts[language].ask}${event.code})`);
      const whole = JSON.stringify(suite.cloud.requests);
      for (const word of Object.values(privateWords)) assert.ok(!whole.includes(word), `${word} left this computer`);
      assert.ok(!whole.includes(String(profile.port)), 'the port left this computer');

      // A second failure, then a summary of both, in the same form.
      await failConnect(page, profile, 2);
      await page.click('#ondri-view-activity');
      await page.click('#ondri-summarize');
      await waitUntil(page, () => document.querySelectorAll('#ai-messages .ai-copy').length === 1 && document.querySelectorAll('#ai-messages .ai-message').length === 2 && document.getElementById('ai-panel').dataset.view === 'chat');
      await waitUntil(page, () => !document.getElementById('ai-chat-stop').hidden || document.querySelectorAll('#ai-messages .ai-copy').length === 1);
      await waitUntil(page, () => document.getElementById('ai-chat-stop').hidden);
      assert.equal(suite.cloud.chats().length, 2);
      const summary = suite.cloud.chats()[1].body;
      assert.equal(summary.events.length, 2);
      assert.ok(summary.events.every((e) => e.type === 'connect-failed' && e.protocol === 'sftp'));
      assert.equal(summary.context.protocol, '');
      assert.ok(summary.messages[0].content.startsWith(texts[language].summary), summary.messages[0].content);
      const all = JSON.stringify(suite.cloud.requests);
      for (const word of Object.values(privateWords)) assert.ok(!all.includes(word), `${word} left this computer`);
    }, { expose: ['request'], open: opener(language) });
  }
});

test('a new server key, the connection and its end are logged in order, without a card', async () => {
  const texts2 = {
    en: ['Disconnected', 'Connected', 'Asked to trust a new server key'],
    da: ['Afbrudt', 'Forbundet', 'Spurgt om at stole på en ny servernøgle'],
  };
  for (const language of ['en', 'da']) {
    await suite.withPage(async (page) => {
      const profile = suite.sshd.profile();
      await page.selectOption('#quick-protocol', 'sftp');
      await page.fill('#quick-host', profile.host);
      await page.fill('#quick-user', profile.user);
      await page.fill('#quick-port', String(profile.port));
      await page.fill('#quick-password', suite.sshd.password);
      await page.click('#quick-submit');
      // The first round trusts the server's key; the engine knows it afterwards.
      const asked = language === 'en';
      if (asked) {
        await page.locator('#connection-result [name="fingerprint"]').first().check();
        await page.click('#connect-submit');
      }
      await waitUntil(page, () => document.getElementById('status').dataset.active === 'true');
      await waitUntil(page, () => !document.getElementById('disconnect').disabled);
      await page.click('#disconnect');
      await waitUntil(page, (n) => Number(document.getElementById('ondri-view-activity').dataset.count) === n, asked ? 3 : 2);
      await page.click('#sidebar-ai');
      await page.click('#ondri-view-activity');
      const rows = await timeline(page);
      const expected = [['disconnected', 'info', texts2[language][0]], ['connect-ok', 'ok', texts2[language][1]]];
      if (asked) expected.push(['hostkey-new', 'warning', texts2[language][2]]);
      assert.deepEqual(rows.map((r) => [r.type, r.tone, r.text]), expected);
      assert.deepEqual(rows.slice(0, 2).map((r) => r.detail), ['SFTP', 'SFTP']);
      if (asked) assert.match(rows[2].detail, /^SFTP( · [A-Z][A-Z0-9_]+)?$/);
      assert.equal((await tips(page)).cards.length, 0, 'asking to trust a key is no failure');
    }, { expose: ['request'], open: opener(language) });
  }
});
