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
    // Another test file may be making the account at this moment.
    try {
      execFileSync('useradd', ['-M', '-d', testHome, '-s', '/bin/sh', ftpTestUser]);
    } catch {
      execFileSync('getent', ['passwd', ftpTestUser], { stdio: 'ignore' });
    }
  }
  fs.mkdirSync(testHome, { recursive: true });
  const { uid, gid } = ids();
  fs.chownSync(testHome, uid, gid);
  execFileSync('chpasswd', [], { input: `${ftpTestUser}:${ftpTestPassword}\n` });
}

// A self-signed certificate for 127.0.0.1; a second call makes a different one.
function makeCertificate(folder) {
  const key = path.join(folder, 'key.pem');
  const cert = path.join(folder, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=127.0.0.1'], { stdio: 'ignore' });
  return { key, cert };
}

// With `tls`, vsftpd asks for explicit TLS on the control and data connections
// with a self-signed certificate, and `renewCertificate()` restarts it on the
// same port with a new one. Without `chmod`, SITE CHMOD is refused, as some
// hosting servers do.
async function startVsftpd({ tls = false, chmod = true } = {}) {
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
  const lines = [
    'listen=YES', 'listen_address=127.0.0.1', `listen_port=${port}`, 'background=NO', 'anonymous_enable=NO',
    'local_enable=YES', 'write_enable=YES', 'local_umask=022', `local_root=${root}`, `secure_chroot_dir=${folder}/empty`,
    'delay_failed_login=0', 'seccomp_sandbox=NO', 'isolate=NO', 'isolate_network=NO', 'pam_service_name=vsftpd',
    'pasv_enable=YES', 'pasv_address=127.0.0.1', 'use_localtime=NO', 'max_per_ip=50', 'max_clients=100',
    `vsftpd_log_file=${folder}/vsftpd.log`,
  ];
  if (!chmod) lines.push('chmod_enable=NO');
  if (tls) {
    const { key, cert } = makeCertificate(folder);
    lines.push('ssl_enable=YES', `rsa_cert_file=${cert}`, `rsa_private_key_file=${key}`, 'require_ssl_reuse=YES',
      'force_local_logins_ssl=YES', 'force_local_data_ssl=YES', 'ssl_tlsv1=NO', 'ssl_sslv2=NO', 'ssl_sslv3=NO');
  }
  fs.writeFileSync(config, [...lines, ''].join('\n'));
  let child;
  let exited;
  const launch = () => {
    child = spawn('/usr/sbin/vsftpd', [config], { detached: true, stdio: 'ignore' });
    exited = new Promise((resolve) => child.once('exit', resolve));
    return dialableSoon(port, child);
  };
  const server = {
    port, root, password: ftpTestPassword,
    profile: () => ({ protocol: tls ? 'ftps' : 'ftp', host: '127.0.0.1', port, user: ftpTestUser, key: '' }),
    async renewCertificate() {
      await stopGroup(child, exited);
      makeCertificate(folder);
      if (!(await launch())) throw new Error('vsftpd did not start again');
    },
    async stop() {
      await stopGroup(child, exited);
      fs.rmSync(folder, { recursive: true, force: true });
    },
  };
  if (await launch()) return server;
  await server.stop();
  throw new Error('vsftpd did not start');
}

module.exports = { startVsftpd };
