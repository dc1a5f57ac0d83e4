// The simulator's test certificates, made at start with openssl: a CA and a server certificate
// for 127.0.0.1 and localhost (and the simulator's own address, when it listens elsewhere).
import { execFile } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { promisify } from 'node:util';
import { networkInterfaces } from 'node:os';
import path from 'node:path';

// The addresses a simulator listening on `host` is reached by: every IPv4 address of this host
// (its network namespace) for 0.0.0.0.
function addressesOf(host) {
  if (host !== '0.0.0.0') return [host];
  return Object.values(networkInterfaces()).flat().filter((item) => item.family === 'IPv4').map((item) => item.address);
}

const ecKey = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];

const run = promisify(execFile);

// Makes the CA and server certificate `name` in `stateDir`; resolves to the PEM texts. Runs
// beside another call for another name (a start makes two sets).
export async function makeCertificates(stateDir, name, host) {
  const openssl = (...argv) => run('openssl', argv, { cwd: stateDir });
  await openssl('req', '-x509', ...ecKey, '-keyout', `${name}-ca.key`, '-out', `${name}-ca.pem`,
    '-days', '7', '-subj', `/CN=Ordalo Test CA ${name}`,
    '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  await openssl('req', '-new', ...ecKey, '-keyout', `${name}-server.key`, '-out', `${name}-server.csr`,
    '-subj', '/CN=localhost');
  writeFileSync(path.join(stateDir, `${name}-server.ext`), [
    'basicConstraints=critical,CA:FALSE',
    'keyUsage=critical,digitalSignature',
    'extendedKeyUsage=serverAuth',
    // A simulator on another address (a second host in a network namespace) is named by it too.
    `subjectAltName=${[...new Set(['IP:127.0.0.1', 'DNS:localhost', ...addressesOf(host).map((address) => `IP:${address}`)])].join(',')}`,
  ].join('\n'));
  await openssl('x509', '-req', '-in', `${name}-server.csr`, '-CA', `${name}-ca.pem`,
    '-CAkey', `${name}-ca.key`, '-set_serial', `0x${randomBytes(8).toString('hex')}`,
    '-days', '7', '-extfile', `${name}-server.ext`, '-out', `${name}-server.pem`);
  const read = (file) => readFileSync(path.join(stateDir, file), 'utf8');
  return { ca: read(`${name}-ca.pem`), key: read(`${name}-server.key`), cert: read(`${name}-server.pem`) };
}
