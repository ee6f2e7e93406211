// OpenSSH's sshd for the page's tests, on 127.0.0.1 on a free port with its
// own temporary configuration, host key and log, as the C++ tests' fixture
// starts it. It signs in the local test account with the client key it makes;
// the account is created when missing (the tests run as root) and shares the
// C++ fixture's password file, so both kinds of test can run side by side.
const { spawn, execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const { freePort, dialableSoon, stopGroup } = require('./harness.js');
const os = require('node:os');
const path = require('node:path');

const sshTestUser = 'tarvolin-ssh';
const passwordFolder = '/var/lib/tarvolin-tests';

function accountIds() {
  const line = execFileSync('getent', ['passwd', sshTestUser], { encoding: 'utf8' }).trim().split(':');
  return { uid: Number(line[2]), gid: Number(line[3]) };
}

// sshd without PAM refuses a locked account even for a key, so the account
// gets the password the C++ fixture uses for this machine.
function ensureAccount() {
  try {
    execFileSync('getent', ['passwd', sshTestUser], { stdio: 'ignore' });
  } catch {
    // Another test file may be making the account at this moment.
    try {
      execFileSync('useradd', ['-m', '-s', '/bin/sh', sshTestUser]);
    } catch {
      execFileSync('getent', ['passwd', sshTestUser], { stdio: 'ignore' });
    }
  }
  fs.mkdirSync(passwordFolder, { recursive: true, mode: 0o700 });
  const file = path.join(passwordFolder, 'sshd-password');
  try {
    fs.writeFileSync(file, `Pw-${crypto.randomBytes(12).toString('hex')}`, { flag: 'wx', mode: 0o600 });
  } catch (error) {
    if (error.code !== 'EEXIST') throw error;
  }
  const password = fs.readFileSync(file, 'utf8');
  execFileSync('chpasswd', [], { input: `${sshTestUser}:${password}\n` });
  fs.mkdirSync('/run/sshd', { recursive: true, mode: 0o755 });
}

// With `passwords`, sshd also signs the account in with its password
// (`server.password`). With `home`, SFTP sessions start in `server.home`, a
// folder the account owns, and sshd also takes the keys of its
// .ssh/authorized_keys. `replaceHostKey()` gives the running server a new host
// key, as a reinstalled host has.
async function startSshd({ passwords = false, home = false } = {}) {
  ensureAccount();
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvolin-e2e-sshd-'));
  fs.chmodSync(folder, 0o755);
  const homeFolder = path.join(folder, 'home');
  if (home) {
    fs.mkdirSync(homeFolder);
    const { uid, gid } = accountIds();
    fs.chownSync(homeFolder, uid, gid);
  }
  const hostKey = path.join(folder, 'host_ed25519');
  const clientKey = path.join(folder, 'client_ed25519');
  execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', hostKey]);
  execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', clientKey]);
  fs.copyFileSync(`${clientKey}.pub`, path.join(folder, 'authorized_keys'));
  fs.chmodSync(path.join(folder, 'authorized_keys'), 0o644);
  const port = await freePort();
  const config = path.join(folder, 'sshd_config');
  fs.writeFileSync(config, [
    `Port ${port}`, 'ListenAddress 127.0.0.1', `HostKey ${hostKey}`, `PidFile ${folder}/sshd.pid`,
    `AuthorizedKeysFile ${folder}/authorized_keys${home ? ` ${homeFolder}/.ssh/authorized_keys` : ''}`, 'UsePAM no', `PasswordAuthentication ${passwords ? 'yes' : 'no'}`,
    'KbdInteractiveAuthentication no', 'PubkeyAuthentication yes', 'PermitRootLogin no', `AllowUsers ${sshTestUser}`,
    'StrictModes no', 'MaxAuthTries 3', 'MaxStartups 100', 'MaxSessions 100', 'LoginGraceTime 20',
    `Subsystem sftp internal-sftp${home ? ` -d ${homeFolder}` : ''}`, 'LogLevel VERBOSE', '',
  ].join('\n'));
  // A group of its own, so that stopping it also ends every session it forked.
  const child = spawn('/usr/sbin/sshd', ['-D', '-f', config, '-E', path.join(folder, 'sshd.log')], { detached: true, stdio: 'ignore' });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const server = {
    port, folder, clientKey, user: sshTestUser, home: home ? homeFolder : '',
    password: passwords ? fs.readFileSync(path.join(passwordFolder, 'sshd-password'), 'utf8') : '',
    log: () => fs.readFileSync(path.join(folder, 'sshd.log'), 'utf8'),
    profile: () => ({ protocol: 'sftp', host: '127.0.0.1', port, user: sshTestUser, key: clientKey }),
    // A folder the test account owns, for what the tests write on the server.
    ownedFolder(name) {
      const target = path.join(folder, name);
      fs.mkdirSync(target, { recursive: true });
      const { uid, gid } = accountIds();
      fs.chownSync(target, uid, gid);
      return target;
    },
    // sshd reads its host keys again when it restarts itself on SIGHUP.
    async replaceHostKey() {
      fs.rmSync(hostKey);
      fs.rmSync(`${hostKey}.pub`);
      execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', hostKey]);
      process.kill(child.pid, 'SIGHUP');
      await new Promise((resolve) => setTimeout(resolve, 300));
      if (!(await dialableSoon(port, child))) throw new Error('sshd did not come back');
    },
    async stop() {
      await stopGroup(child, exited);
      // A session's processes leave sshd's group and may still be finishing
      // a write below the folder when the listener is gone.
      fs.rmSync(folder, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    },
  };
  if (await dialableSoon(port, child)) return server;
  const log = fs.existsSync(path.join(folder, 'sshd.log')) ? server.log() : '';
  await server.stop();
  throw new Error(`sshd did not start: ${log}`);
}

module.exports = { startSshd, sshTestUser };
