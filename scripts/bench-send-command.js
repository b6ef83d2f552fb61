#!/usr/bin/env node
// Times the `send` command of the real client: `huxlo --headless --commands`, signed in to the
// service emulator and synced, is sent one `send <group> <text>` at a time, and each is timed from
// writing the line to reading its answer ("huxlo: ok send ..."), which comes once the message is
// stored as pending and shown. Prints the figures beside the aim. A benchmark: run it by hand.
//
//   node scripts/bench-send-command.js [--sends N] [--settle S] [--group ID] [--log FILE]
//   --log FILE  keeps the client's diagnostic log (its send stages are timed there)
//   HUXLO_BIN   the client to time (default build/dev/App/huxlo; build it first)
'use strict';
const { spawn, spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');

const root = path.resolve(__dirname, '..');
const bin = process.env.HUXLO_BIN || path.join(root, 'build/dev/App/huxlo');
const options = { sends: 40, settle: 14, group: '2001', log: '' };
for (let i = 2; i < process.argv.length; i += 2) {
  const key = process.argv[i].replace(/^--/, '');
  if (!(key in options) || process.argv[i + 1] === undefined) {
    console.error('usage: bench-send-command.js [--sends N] [--settle S] [--group ID] [--log FILE]');
    process.exit(2);
  }
  options[key] = key === 'group' || key === 'log' ? process.argv[i + 1] : Number(process.argv[i + 1]);
}
if (!fs.existsSync(bin)) {
  console.error(`bench-send-command: no client at ${bin} (cmake --build --preset dev --target huxlo)`);
  process.exit(1);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const AIM_MS = 20;

// Lines of a child's standard output, awaited one matching pattern at a time.
function lineReader(stream) {
  const waiting = [];
  const lines = [];
  readline.createInterface({ input: stream }).on('line', (line) => {
    const at = process.hrtime.bigint();
    const index = waiting.findIndex((w) => w.pattern.test(line));
    if (index >= 0) waiting.splice(index, 1)[0].resolve({ line, at });
    else lines.push({ line, at });
  });
  return (pattern, timeoutMs) => {
    const index = lines.findIndex((l) => pattern.test(l.line));
    if (index >= 0) return Promise.resolve(lines.splice(index, 1)[0]);
    return new Promise((resolve, reject) => {
      const entry = { pattern, resolve };
      waiting.push(entry);
      setTimeout(() => {
        const at = waiting.indexOf(entry);
        if (at >= 0) {
          waiting.splice(at, 1);
          reject(new Error(`no line matching ${pattern} within ${timeoutMs} ms`));
        }
      }, timeoutMs);
    });
  };
}

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'huxlo-send-'));
  const children = [];
  const stop = () => {
    for (const child of children) child.kill('SIGKILL');
    fs.rmSync(work, { recursive: true, force: true });
  };
  process.on('exit', stop);
  try {
    const emulator = spawn('node', [path.join(root, 'Tools/service-emulator/server.js'), '--port', '0', '--quiet'],
                           { stdio: ['pipe', 'pipe', 'inherit'] });
    children.push(emulator);
    const emulatorLine = lineReader(emulator.stdout);
    const { line: listening } = await emulatorLine(/^LISTENING /, 15000);
    const base = `http://127.0.0.1:${listening.split(' ')[1]}`;
    const home = path.join(work, 'home');
    fs.mkdirSync(home);
    spawnSync('node', [path.join(root, 'scripts/demo-defaults.js'), home, base], { stdio: 'inherit' });
    const env = { ...process.env, HUXLO_HOME: home, HUXLO_KEYCHAIN: 'file', HUXLO_DEMO_ACCESS_TOKEN: 'huxlo-demo-token' };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const log = options.log ? fs.openSync(options.log, 'w') : 'ignore';
    const client = spawn(bin, ['--headless', '--commands'], { env, stdio: ['pipe', 'pipe', log] });
    children.push(client);
    const clientLine = lineReader(client.stdout);
    await clientLine(/^huxlo: ready for commands/, 30000);
    // The start-up's sync and the delayed start-up (10 s after activation) settle first.
    await sleep(options.settle * 1000);

    const times = [];
    for (let i = 0; i < options.sends; i++) {
      const text = `timed message ${i}`;
      const start = process.hrtime.bigint();
      client.stdin.write(`send ${options.group} ${text}\n`);
      const { line, at } = await clientLine(/^huxlo: (ok send|error)/, 10000);
      if (!line.startsWith('huxlo: ok send')) throw new Error(`the client answered: ${line}`);
      times.push(Number(at - start) / 1e6);
      // The post leaves 0.3 s after the send; the next send comes after it, as a person types.
      await sleep(700);
    }
    client.stdin.write('quit\n');
    await clientLine(/^huxlo: ok quit/, 10000).catch(() => {});

    const first = times[0];
    const rest = times.slice(1).sort((a, b) => a - b);
    const at = (q) => rest[Math.min(rest.length - 1, Math.floor(q * rest.length))];
    const mean = rest.reduce((a, b) => a + b, 0) / rest.length;
    console.log(`send command until answered (${options.sends} sends into group ${options.group}, ${base}):`);
    console.log(`  first     ${first.toFixed(1)} ms`);
    console.log(`  median    ${at(0.5).toFixed(1)} ms   mean ${mean.toFixed(1)} ms   slowest ${rest[rest.length - 1].toFixed(1)} ms` +
                ` (of the ${rest.length} after the first)`);
    console.log(`  aim: at most ${AIM_MS} ms: ${at(0.5) <= AIM_MS ? 'met' : 'NOT met'} (median)`);
  } finally {
    stop();
  }
}

main().catch((error) => {
  console.error(`bench-send-command: ${error.message}`);
  process.exit(1);
});
