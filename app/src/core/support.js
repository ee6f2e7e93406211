// The support report: a short record of recent operations and their outcome
// codes, never their paths, hosts, names or texts.
// Document-free: node's tests import it as the page does.

const supportOperations = new Set([
  'connect', 'local', 'remote', 'transfer', 'mkdir-local', 'mkdir-remote', 'rename-local', 'rename-remote',
  'delete-local', 'delete-remote', 'move-local', 'move-remote', 'preview-local', 'preview-remote', 'text-diff',
  'compare-tree', 'disconnect', 'save-site', 'delete-site', 'ssh-key-create', 'ssh-key-install', 'save-sync-profile',
]);

// Read out of the served script by the assistant service: keep it one line of this exact form.
export const knownCodes = new Set(['AI_BAD_REQUEST', 'AI_BUSY', 'AI_CHAT_UNKNOWN', 'AI_CONSENT', 'AI_MODEL', 'AI_PLAN_INVALID', 'AI_RATE_LIMIT', 'AI_RESPONSE', 'AI_TIMEOUT', 'AI_TOO_LARGE', 'AI_UNAVAILABLE', 'ALREADY_PRESENT', 'ARCHIVE_CANCELLED', 'ARCHIVE_EMPTY', 'ARCHIVE_ENTRY_MISSING', 'ARCHIVE_KIND_CONFLICT', 'ARCHIVE_STAGING_INVALID', 'ARCHIVE_STALLED', 'ARCHIVE_TIME_LIMIT', 'ARCHIVE_TOO_LARGE', 'ARCHIVE_TOO_MANY_ENTRIES', 'ASKPASS_UNAVAILABLE', 'AUTHORIZED_KEYS_CHANGED', 'AUTHORIZED_KEYS_REPLACE', 'AUTHORIZED_KEYS_UNSAFE', 'BACKUP_EXPORT_TOO_LARGE', 'BACKUP_INVALID', 'BACKUP_REMAINS', 'BACKUP_SYNC_PROFILES_MISSING', 'BACKUP_TOO_LARGE', 'BACKUP_VERSION', 'BANDWIDTH_INVALID', 'BANDWIDTH_SCHEDULE_INVALID', 'BUSY', 'COMPARISON_CANCELLED', 'COMPARISON_INVALID_ENTRY', 'COMPARISON_LIMIT', 'COMPARISON_REDIRECT', 'COMPARISON_TIMEOUT', 'CONNECTION_CLOSED', 'CONNECTION_LIMIT', 'CONTENT_CHANGED', 'CONTENT_LIMIT', 'CONTENT_UNAVAILABLE', 'COPY_CANCELLED', 'COPY_INTO_ITSELF', 'COPY_INVALID', 'COPY_NAME_UNAVAILABLE', 'COPY_NOTHING', 'COPY_STALLED', 'COPY_TIME_LIMIT', 'COPY_TOO_LARGE', 'CREDENTIAL_CLEANUP', 'CREDENTIAL_STORE', 'DEFAULT_FOLDER_INVALID', 'DEFAULT_FOLDER_MISSING', 'DEMO_FTP_ONLY', 'DESTINATION_CHANGED', 'DESTINATION_EXISTS', 'DIFF_BINARY', 'DIFF_CANCELLED', 'DIFF_TOO_LARGE', 'DIFF_UNAVAILABLE', 'DUPLICATE_FILES_ONLY', 'ENTRY_CHANGED', 'EPSV', 'FILE_REQUIRED', 'FOLDER_NOT_EMPTY', 'FOLDER_REQUIRED', 'FTPS_CERT_CHANGED', 'FTPS_CERT_UNTRUSTED', 'FTPS_DATA_PROTECTION', 'FTPS_DATA_TLS', 'FTPS_TLS', 'FTPS_UNAVAILABLE', 'FTP_500', 'FTP_501', 'FTP_502', 'FTP_504', 'FTP_550', 'FTP_CONNECTION', 'FTP_MERGE_UNAVAILABLE', 'FTP_MLSD_UNAVAILABLE', 'FTP_RENAMED_FILE', 'FTP_REPLACE_UNAVAILABLE', 'FTP_REPLY_TOO_LARGE', 'FTP_SIZE_MISMATCH', 'FTP_STOU_UNAVAILABLE', 'FTP_UPLOAD_NAME_UNKNOWN', 'GROUP_NOT_FOUND', 'HISTORY_FILTER', 'HISTORY_STORE', 'HOST_KEY_REJECTED', 'IMPORT_FORMAT', 'IMPORT_INVALID', 'IMPORT_LIMIT', 'IMPORT_TOO_LARGE', 'INVALID_CONNECTION', 'INVALID_DESTINATION', 'INVALID_ENTRY', 'INVALID_FOLDER_NAME', 'INVALID_HOST_KEY', 'INVALID_NAME', 'INVALID_PATH', 'INVALID_PROTOCOL', 'INVALID_TEXT', 'INVALID_TRANSFER', 'KEY_PATH', 'LOCAL_CHANGED', 'LOCAL_PATH_NOT_FOUND', 'LOCAL_PERMISSION_DENIED', 'LOGIN_REJECTED', 'MLSD', 'MOVE_UNAVAILABLE', 'NOOP', 'NOT_TRUSTED', 'NO_HOST_KEY', 'NO_SHARED_CONNECTION', 'ONDRI_CHANGE_SECRETS', 'ONDRI_FILE_BINARY', 'ONDRI_FILE_LIMIT', 'ONDRI_FILE_RANGE', 'ONDRI_FILE_TOO_LARGE', 'ONDRI_FILE_UNAVAILABLE', 'ONDRI_PLAN_FOLDER', 'OPERATION_FAILED', 'PASSWORD_REQUIRED', 'PASV', 'PERMISSIONS_NOT_SET', 'PLAN_CANCELLED', 'PLAN_DELETE_CHANGED', 'PLAN_DELETE_FOLDER_KEPT', 'PLAN_INVALID', 'PLAN_STALE', 'PLAN_UNAVAILABLE', 'PLAN_UNCERTAIN', 'PLAN_UNCONFIRMED', 'POST', 'PREVIEW_BINARY', 'PREVIEW_TOO_LARGE', 'PREVIEW_UNAVAILABLE', 'PROXY_PASSWORD', 'PROXY_UNSUPPORTED', 'PWD', 'QUEUE_SET_ASIDE', 'QUEUE_STORE', 'RECONNECT_PAUSED', 'RELAY_FOLDER_FTP', 'RELAY_INVALID', 'RELAY_NO_SPACE', 'RELAY_SIZE_UNKNOWN', 'RELAY_TOO_LARGE', 'RENAME_UNAVAILABLE', 'SAFE_REPLACE_UNAVAILABLE', 'SAFE_UPLOAD_UNAVAILABLE', 'SESSION_FAILED', 'SETTINGS_STORE', 'SFTP_PATH_NOT_FOUND', 'SFTP_PERMISSION_DENIED', 'SITE_GROUP', 'SITE_LIMIT', 'SITE_NAME', 'SITE_NOT_FOUND', 'SITE_START_PATH', 'SITE_STORE', 'SIZE_INVALID', 'SOURCE_CHANGED', 'SSH_CONFIG', 'SSH_KEYGEN_FAILED', 'SSH_KEY_EXISTS', 'SSH_KEY_NAME', 'SSH_KEY_NOT_FOUND', 'SSH_KEY_SFTP_ONLY', 'SSH_KEY_STORE', 'SSH_MISSING', 'START_FOLDER_UNAVAILABLE', 'STOU', 'SUBSYSTEM', 'SYNC_PROFILES_SET_ASIDE', 'SYNC_PROFILES_VERSION', 'SYNC_PROFILE_INVALID', 'SYNC_PROFILE_LIMIT', 'SYNC_PROFILE_NAME', 'SYNC_PROFILE_NOT_FOUND', 'SYNC_PROFILE_SERVER', 'SYNC_PROFILE_STORE', 'SYNC_SCHEDULE_OFF', 'SYNC_SCHEDULE_PAUSED', 'SYNC_SCHEDULE_REFUSED', 'SYNC_SCHEDULE_SFTP', 'SYNC_SCHEDULE_SIGN_IN', 'SYNC_SCHEDULE_UNTRUSTED', 'TEMP_REMAINS', 'TEXT_BINARY', 'TEXT_ENCODING', 'TEXT_READ_ONLY', 'TEXT_TOO_LARGE', 'TRANSFER_CANCELLED', 'TRANSFER_FILTER_INVALID', 'TRANSFER_FILTER_LIMIT', 'TRANSFER_INTERRUPTED', 'TRANSFER_NOT_ACTIVE', 'TRANSFER_STALLED', 'TRANSFER_TIME_LIMIT', 'TRASH_UNAVAILABLE', 'TREE_INVALID_NAME', 'TREE_LIMIT', 'TREE_REDIRECT', 'TREE_SPECIAL_FILE', 'TRUST_STORE', 'UNKNOWN_ACTION', 'UNREACHABLE', 'VERIFY_FAILED', 'VERIFY_HOST', 'VERIFY_MISMATCH', 'VERIFY_SKIPPED', 'ZIP_DUPLICATE_NAME', 'ZIP_ENCRYPTED', 'ZIP_INVALID', 'ZIP_TOO_LARGE', 'ZIP_UNSAFE_NAME', 'ZIP_UNSUPPORTED']);

const maxSupportEvents = 50;
export const supportEvents = [];

export function supportCode(result) {
  const problem = result && result.error;
  if (!problem) return 'OK';
  const code = typeof problem.code === 'string' ? problem.code : '';
  if (knownCodes.has(code) || /^(?:FTP_[1-5][0-9]{2}|SFTP_STATUS_[0-9]{1,3})$/.test(code)) return code;
  return 'UNCLASSIFIED';
}

export function rememberSupportEvent(action, result) {
  if (!supportOperations.has(action)) return;
  supportEvents.push({ action, code: supportCode(result) });
  while (supportEvents.length > maxSupportEvents) supportEvents.shift();
}

// A request the engine refused before any action read it is a fault of the
// page, so it is reported whatever its action, with the answer's status.
export function rememberRefusedRequest(action, status) {
  const named = /^[a-z][a-z0-9-]{0,63}$/.test(String(action)) ? action : 'unknown';
  supportEvents.push({ action: named, code: `HTTP_${Number(status) || 0}` });
  while (supportEvents.length > maxSupportEvents) supportEvents.shift();
}

const platformNames = { darwin: 'macOS', windows: 'Windows', linux: 'Linux' };

export function supportReportText(version, platform, events) {
  const lines = [
    `Tarvolin ${/^\d+\.\d+\.\d+$/.test(String(version || '')) ? version : 'Unknown'}`,
    `Platform: ${Object.prototype.hasOwnProperty.call(platformNames, platform) ? platformNames[platform] : 'Unknown'}`,
    'Report: operation identifiers only',
    '',
  ];
  for (const event of events) lines.push(`${event.action}: ${event.code}`);
  return lines.join('\n');
}
