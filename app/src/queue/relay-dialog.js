// The relay dialog: "Copy to another server…" in the item menu of a server
// item, the destination tab and folder, and the queue job it adds; also the
// relay's line on its job card.

import { t } from '../../i18n/lookup.js';
import { onLanguageChange } from '../core/language.js';
import { connectionLabel } from '../core/connections.js';
import { $, element } from '../core/dom.js';
import { visibleName } from '../core/names.js';
import { setFolderStatus, showDialogError, textProblem } from '../core/problems.js';
import { plannedDestination } from './plan.js';
import { relayOffered, relaySourceTab, relayTabId } from './relay.js';

let relayTarget = null;
// The server item the item menu shows and the action it offers, as the menu
// last drew them; and the queue's way of taking jobs, given when it is wired:
// the queue's cards show a relay's line from here, so this module cannot
// import the queue back.
const offer = { target: null, action: '' };
let enqueue = null;

export function renderRelayAction(target, action) {
  offer.target = target;
  offer.action = action;
  const button = $('item-relay');
  if (!button || !target) return;
  const targets = relayOffered(target, action);
  button.hidden = targets.length === 0;
  // The label names the one destination there is, so the document's fixed
  // text must not come back on a language change.
  button.removeAttribute('data-i18n');
  button.textContent = targets.length === 1 ? t('relay.copyTo', { label: connectionLabel(targets[0]) }) : t('relay.copyToAnother');
}

function relayFolderOf(tab) {
  return (tab && tab.remote && tab.remote.path) || '';
}

function showRelayError(text) {
  showDialogError('relay-error', text ? textProblem(text) : null);
}

// Two tabs on one saved server carry one label; their folders tell them apart.
function relayOptionLabels(targets) {
  const labels = targets.map(connectionLabel);
  return labels.map((label, index) => (labels.indexOf(label) !== labels.lastIndexOf(label)
    ? `${label} · ${visibleName(relayFolderOf(targets[index]))}` : label));
}

function renderRelaySource() {
  if (!relayTarget) return;
  $('relay-source').textContent = t('relay.source', {
    label: connectionLabel(relayTarget.source), path: visibleName(relayTarget.file.path),
  });
}

function openRelay() {
  const { target } = offer;
  if (!target || target.side !== 'remote') return;
  const source = relaySourceTab(target);
  const targets = relayOffered(target, offer.action);
  if (!source || !source.profile || targets.length === 0) return;
  const entry = target.entry;
  relayTarget = { file: { name: entry.name, path: entry.path, kind: entry.kind }, source, targets };
  const select = $('relay-target');
  const labels = relayOptionLabels(targets);
  select.replaceChildren(...targets.map((tab, index) => {
    const option = element('option', labels[index]);
    option.value = relayTabId(tab.id);
    return option;
  }));
  select.selectedIndex = 0;
  $('relay-path').value = relayFolderOf(targets[0]);
  renderRelaySource();
  showRelayError('');
  $('item-dialog').close();
  const dialog = $('relay-dialog');
  if (!dialog.open) dialog.showModal();
  $('relay-path').focus();
}

function relaySelectedTab() {
  if (!relayTarget) return null;
  const id = $('relay-target').value;
  return relayTarget.targets.find((tab) => relayTabId(tab.id) === id) || null;
}

function relayTargetChanged() {
  const tab = relaySelectedTab();
  if (tab) $('relay-path').value = relayFolderOf(tab);
}

function submitRelay(event) {
  if (event) event.preventDefault();
  const target = relayTarget;
  if (!target) return;
  const destination = relaySelectedTab();
  const path = $('relay-path').value.trim();
  if (!destination || !destination.profile || !target.source.profile || !path.startsWith('/')) {
    showRelayError(t('relay.chooseFolder'));
    $('relay-path').focus();
    return;
  }
  const source = target.source;
  const job = {
    name: target.file.name, source: target.file.path, kind: target.file.kind === 'folder' ? 'folder' : 'file', path,
    direction: 'relay', profile: destination.profile, siteId: destination.activeSite || '', connectionId: relayTabId(destination.id),
    sourceProfile: source.profile, sourceSiteId: source.activeSite || '', sourceConnectionId: relayTabId(source.id),
  };
  relayTarget = null;
  $('relay-dialog').close();
  const added = enqueue([job]);
  if (added.length > 0) {
    setFolderStatus(t('relay.queued', { name: visibleName(job.name), to: connectionLabel(destination) }));
  }
}

function cancelRelay() {
  relayTarget = null;
  $('relay-dialog').close();
}

export function relayJobLine(job) {
  const line = element('p', null, 'job-where job-path job-relay');
  const icon = element('span', '⇄', 'job-relay-icon');
  icon.setAttribute('aria-hidden', 'true');
  line.append(icon, ` ${t('relay.job', {
    from: (job.sourceProfile && job.sourceProfile.host) || '',
    to: (job.profile && job.profile.host) || '',
    path: visibleName(job.destination || plannedDestination(job)),
  })}`);
  return line;
}

// Binds the dialog that copies an item to another server; `queueJobs` adds
// jobs to the queue and gives back those it took.
export function wireRelay(queueJobs) {
  enqueue = queueJobs;
  $('item-relay').addEventListener('click', openRelay);
  $('relay-form').addEventListener('submit', submitRelay);
  $('relay-target').addEventListener('change', relayTargetChanged);
  $('relay-cancel').addEventListener('click', cancelRelay);
  $('relay-dialog').addEventListener('close', () => {
    relayTarget = null;
  });
  onLanguageChange(() => {
    renderRelaySource();
    if ($('item-dialog').open) renderRelayAction(offer.target, offer.action);
  });
}
