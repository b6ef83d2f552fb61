// Writes the service addresses of the demo into the client's user defaults under HUXLO_HOME,
// keeping every other value there. With --signed-out the home is a newcomer's: it is not marked
// as having seen the welcome screens, so a log-in shows the what's-new slides as on a new
// installation.
const fs = require('fs');
const path = require('path');

const args = process.argv.slice(2);
const signedOut = args.includes('--signed-out');
const [home, base] = args.filter((argument) => argument !== '--signed-out');
if (!home || !base) {
  console.error('usage: demo-defaults.js HUXLO_HOME BASE_URL [--signed-out]');
  process.exit(2);
}
const file = path.join(home, 'config', 'defaults.json');
let defaults = {};
try {
  defaults = JSON.parse(fs.readFileSync(file, 'utf8'));
} catch (error) {
  if (error.code !== 'ENOENT') {
    console.error(`demo-defaults: ${file} is not readable JSON; leaving it as it is`);
    process.exit(1);
  }
}
Object.assign(defaults, {
  HXAPIBaseURL: `${base}/`,
  HXVersionedAPIBaseURL: `${base}/`,
  HXImageServiceBaseURL: `${base}/image-service/`,
  HXVideoServiceBaseURL: `${base}/video-service`,
  HXPowerupServiceBaseURL: `${base}/powerup-service/`,
  HXEmojiPackImageBaseURL: base,
  HXImageStoreBaseURL: `${base}/image-store/`,
  HXPushServiceBaseURL: `${base}/`,
  HXWebSiteBaseURL: base,
  HXCuratedMediaBaseURL: `${base}/`,
  HXFeatureFlagsBaseURL: base,
  HXFacebookBaseURL: `${base}/facebook/`,
  HXStaticMapBaseURL: base,
  // The emulator's Twitter and the application key it knows (there is no built-in key).
  HXTwitterAPIBaseURL: `${base}/twitter/`,
  HXTwitterConsumerKey: 'HuxloEmulatorConsumer1',
  HXTwitterConsumerSecret: 'HuxloEmulatorConsumerSecret0000000000000001',
  HXWebMediaSearchURL: `${base}/seekra/json.aspx`,
  HXSearchSuggestionBaseURL: `${base}/seekra/`,
  HXGiphyAPIBaseURL: `${base}/giphy/`,
  HXFoursquareBaseURL: base,
  // Link cards, tweet cards and linked-video previews: the link-info service and the video lookup.
  HXLinkInfoBaseURL: `${base}/link-info`,
  HXVimeoBaseURL: `${base}/vimeo`,
});
if (!signedOut) {
  // The demo account has seen the welcome screens, so pushes handed over at launch are acted on.
  defaults.kHXUserFlagHasUsedVersion44 = true;
}
fs.mkdirSync(path.dirname(file), { recursive: true });
const temporary = `${file}.tmp-${process.pid}`;
fs.writeFileSync(temporary, JSON.stringify(defaults, null, 2), { mode: 0o600 });
fs.renameSync(temporary, file);
