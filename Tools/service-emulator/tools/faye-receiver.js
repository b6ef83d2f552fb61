#!/usr/bin/env node
'use strict';
// A plain client of the npm faye package that subscribes to one channel and counts what arrives:
// the yardstick for the app's own real-time client in the benchmarks.
//
//   node tools/faye-receiver.js --url http://127.0.0.1:P/faye --token T --channel /user/1001 --count N
//
// prints "SUBSCRIBED" once subscribed, then "RECEIVED <count> <first ms> <last ms>" (times since
// 1970 in milliseconds) when N messages have arrived, or "TIMEOUT <count>" after --timeout-ms.

const faye = require('faye');

const args = { url: '', token: '', channel: '', count: 1, timeoutMs: 60000 };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i++) {
  const v = argv[i + 1];
  if (argv[i] === '--url') { args.url = v; i++; }
  else if (argv[i] === '--token') { args.token = v; i++; }
  else if (argv[i] === '--channel') { args.channel = v; i++; }
  else if (argv[i] === '--count') { args.count = parseInt(v, 10); i++; }
  else if (argv[i] === '--timeout-ms') { args.timeoutMs = parseInt(v, 10); i++; }
  else { process.stderr.write(`unknown argument ${argv[i]}\n`); process.exit(2); }
}
if (!args.url || !args.channel) { process.stderr.write('--url and --channel are needed\n'); process.exit(2); }

const client = new faye.Client(args.url, { retry: 0.5 });
client.disable('autodisconnect');
client.addExtension({
  outgoing(message, callback) {
    if (message.channel === '/meta/subscribe') message.ext = Object.assign({}, message.ext, { access_token: args.token });
    callback(message);
  },
});

let received = 0, first = 0, last = 0;
const timer = setTimeout(() => {
  process.stdout.write(`TIMEOUT ${received}\n`);
  process.exit(1);
}, args.timeoutMs);

const sub = client.subscribe(args.channel, () => {
  const now = Date.now();
  if (received === 0) first = now;
  last = now;
  received += 1;
  if (received === args.count) {
    clearTimeout(timer);
    process.stdout.write(`RECEIVED ${received} ${first} ${last}\n`, () => process.exit(0));
  }
});
sub.then(() => process.stdout.write('SUBSCRIBED\n'), (e) => {
  process.stdout.write(`REFUSED ${e && e.message ? e.message : e}\n`);
  process.exit(1);
});

// Stop with the process that started us (its end of our stdin closes).
process.stdin.on('end', () => process.exit(1));
process.stdin.on('error', () => process.exit(1));
process.stdin.resume();
