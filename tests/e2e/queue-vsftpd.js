// vsftpd for the page's tests: plain FTP on 127.0.0.1 on a free port with its
// own temporary configuration and root, signing in the C++ fixture's local
// test account with the same password, so both kinds of test can run side by
// side. The account is created when missing (the tests run as root).
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const { freePort, dialableSoon, stopGroup } = require('./harness.js');
const os = require('node:os');
const path = require('node:path');

const ftpTestUser = 'tarvolin-ftp';
const ftpTestPassword = 'Ftp-test-Pass1';
const testHome = '/var/lib/tarvolin-test-ftp';

function ids() {
  const line = execFileSync('getent', ['passwd', ftpTestUser], { encoding: 'utf8' }).trim().split(':');
  return { uid: Number(line[2]), gid: Number(line[3]) };
}

function ensureAccount() {
  try {
    execFileSync('getent', ['passwd', ftpTestUser], { stdio: 'ignore' });
  } catch {
    execFileSync('useradd', ['-M', '-d', testHome, '-s', '/bin/sh', ftpTestUser]);
  }
  fs.mkdirSync(testHome, { recursive: true });
  const { uid, gid } = ids();
  fs.chownSync(testHome, uid, gid);
  execFileSync('chpasswd', [], { input: `${ftpTestUser}:${ftpTestPassword}\n` });
}

async function startVsftpd() {
  ensureAccount();
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvolin-e2e-vsftpd-'));
  fs.chmodSync(folder, 0o755);
  const root = path.join(folder, 'root');
  fs.mkdirSync(root);
  fs.mkdirSync(path.join(folder, 'empty'));
  const { uid, gid } = ids();
  fs.chownSync(root, uid, gid);
  const port = await freePort();
  const config = path.join(folder, 'vsftpd.conf');
  fs.writeFileSync(config, [
    'listen=YES', 'listen_address=127.0.0.1', `listen_port=${port}`, 'background=NO', 'anonymous_enable=NO',
    'local_enable=YES', 'write_enable=YES', 'local_umask=022', `local_root=${root}`, `secure_chroot_dir=${folder}/empty`,
    'delay_failed_login=0', 'seccomp_sandbox=NO', 'isolate=NO', 'isolate_network=NO', 'pam_service_name=vsftpd',
    'pasv_enable=YES', 'pasv_address=127.0.0.1', 'use_localtime=NO', 'max_per_ip=50', 'max_clients=100',
    `vsftpd_log_file=${folder}/vsftpd.log`, '',
  ].join('\n'));
  const child = spawn('/usr/sbin/vsftpd', [config], { detached: true, stdio: 'ignore' });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const server = {
    port, root, password: ftpTestPassword,
    profile: () => ({ protocol: 'ftp', host: '127.0.0.1', port, user: ftpTestUser, key: '' }),
    async stop() {
      await stopGroup(child, exited);
      fs.rmSync(folder, { recursive: true, force: true });
    },
  };
  if (await dialableSoon(port, child)) return server;
  await server.stop();
  throw new Error('vsftpd did not start');
}

module.exports = { startVsftpd };
