// When panels may open folders and items may change while transfers run or
// wait, the one switch of the busy state, and the help dialog's support report.

function waitingJobs() {
  return (state.jobs || []).filter((job) => job.status === 'Waiting');
}

function parallelBrowsing(profile = state.profile) {
  return Boolean(profile) && (profile.protocol || 'sftp') === 'sftp';
}

function panelLoading(side) {
  return side === 'local' ? localFolderLoading : remoteFolderLoading;
}

function browseBlockReason(side) {
  if (side === 'remote' && !state.profile) return t('block.connectToBrowse');
  if (!state.busy || (state.queueWorking && (side === 'local' || parallelBrowsing()))) return '';
  if (state.queueWorking) return t('block.ftpBusy');
  return t('common.waitOperation');
}

function browseLocked(side) {
  return browseBlockReason(side) !== '';
}

function changeBlockReason() {
  if (state.queueWorking || waitingJobs().length > 0) return t('block.changes');
  if (state.busy) return t('block.changesBusy');
  return '';
}

const itemChangeButtons = ['item-move', 'item-rename', 'item-delete', 'item-edit', 'item-permissions', 'item-zip', 'item-unzip', 'item-duplicate', 'item-copy-to'];

function lockItemChanges() {
  if (!itemTarget || itemAction) return;
  const reason = changeBlockReason();
  for (const id of itemChangeButtons) {
    const button = $(id);
    if (button) button.disabled = reason !== '';
  }
  const hint = $('item-hint');
  if (hint) {
    const text = [itemTarget.hint || '', reason].filter(Boolean).join(' ');
    hint.textContent = text;
    hint.hidden = text === '';
  }
}

function setBusy(busy) {
  state.busy = Boolean(busy);
  renderConnection();
  const itemDialog = $('item-dialog');
  if (itemDialog && itemDialog.open && !itemPreviewReading()) lockItemChanges();
  const jobList = $('queue');
  if (jobList) {
    for (const button of jobList.querySelectorAll('button[data-job-action="retry"]')) button.disabled = state.busy || !state.profile;
    for (const button of jobList.querySelectorAll('button[data-job-action="resume"], button[data-job-action="resume-download"]')) button.disabled = state.busy;
  }
  if (!state.busy) startQueue();
}

function supportReport() {
  return supportReportText(state.version, state.platform, supportEvents);
}

async function openSupport() {
  const dialog = $('support-dialog');
  $('support-report').value = supportReport();
  $('support-status').textContent = '';
  if (!dialog.open) dialog.showModal();
  const about = await request('about', {}, { quiet: true });
  state.version = (about && about.version) || '';
  state.platform = (about && about.platform) || '';
  if (dialog.open) $('support-report').value = supportReport();
}

async function copySupportReport() {
  const report = $('support-report');
  try {
    await navigator.clipboard.writeText(report.value);
    $('support-status').textContent = t('support.copied');
  } catch {
    report.focus();
    report.select();
    $('support-status').textContent = t('support.copyManually');
  }
}
