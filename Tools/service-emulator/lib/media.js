'use strict';
// The image upload service, the image store it hands addresses on, the video transcoding
// service and the static map image.
//
//   POST /image-service/images            multipart, one file part -> {"payload": {"url": <store address>}}
//   GET  /image-store/<id>[.large|.preview|.avatar]   the uploaded bytes (every variant serves them)
//   GET  /image-store/<name>[.variant]     any other name: a generated square PNG (avatars, group images)
//   POST /video-service/transcode          multipart, one file part, "X-Conversation-Id" -> {"status_url"}
//   GET  /video-service/status/<id>        202 while transcoding, then {"url", "thumbnail_url"}
//   GET  /video-store/<id>.mp4             the uploaded video bytes
//   GET  /maps/api/staticmap?size=WxH&scale=S...   a generated map PNG of W*S x H*S pixels

const crypto = require('crypto');
const { sendJSON, sendBytes, solidPNG, mapPNG, colourForText } = require('./http-util');

const VARIANT = /^(.*?)(\.large|\.preview|\.avatar)?$/;

function imageTypeOf(bytes, declared) {
  if (bytes.length >= 4 && bytes[0] === 0x89 && bytes[1] === 0x50) return 'image/png';
  if (bytes.length >= 3 && bytes[0] === 0x47 && bytes[1] === 0x49 && bytes[2] === 0x46) return 'image/gif';
  if (bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xd8) return 'image/jpeg';
  return declared || 'application/octet-stream';
}

class Media {
  constructor(state, baseURL) {
    this.state = state;
    this.baseURL = baseURL;
  }

  uploadImage(req, res, body) {
    if (body.kind !== 'multipart' || body.value.files.length === 0) {
      return sendJSON(res, 400, { error: 'a multipart body with one file part is required' });
    }
    const file = body.value.files.find((f) => f.name === 'file') || body.value.files[0];
    if (file.data.length === 0) return sendJSON(res, 400, { error: 'the file part is empty' });
    const id = crypto.randomBytes(12).toString('hex');
    this.state.uploads.set(id, { data: file.data, type: imageTypeOf(file.data, file.type), filename: file.filename });
    sendJSON(res, 201, { payload: { url: `${this.baseURL()}/image-store/${id}`, id } });
  }

  serveImage(res, name) {
    const m = VARIANT.exec(name);
    const plain = m[1];
    const variant = m[2] || '';
    const up = this.state.uploads.get(plain);
    if (up) return sendBytes(res, 200, up.type, up.data);
    if (!/^[A-Za-z0-9_-]+$/.test(plain)) return sendJSON(res, 404, { error: 'no such image' });
    const size = variant === '.avatar' ? 80 : variant === '.preview' ? 160 : 320;
    return sendBytes(res, 200, 'image/png', solidPNG(size, size, colourForText(plain)));
  }

  transcode(req, res, body) {
    if (body.kind !== 'multipart' || body.value.files.length === 0) {
      return sendJSON(res, 400, { error: 'a multipart body with one file part is required' });
    }
    const file = body.value.files.find((f) => f.name === 'file') || body.value.files[0];
    if (file.data.length === 0) return sendJSON(res, 400, { error: 'the file part is empty' });
    const id = crypto.randomBytes(12).toString('hex');
    const thumbnail = `thumb-${id}`;
    this.state.videos.set(id, {
      data: file.data,
      type: file.type || 'video/quicktime',
      conversationId: req.headers['x-conversation-id'] || null,
      pollsLeft: this.state.settings.transcode_polls,
      polls: 0,
      thumbnail,
    });
    sendJSON(res, 201, { status_url: `${this.baseURL()}/video-service/status/${id}` });
  }

  status(res, id) {
    const v = this.state.videos.get(id);
    if (!v) return sendJSON(res, 404, { error: 'no such transcoding' });
    v.polls += 1;
    if (v.pollsLeft > 0) {
      v.pollsLeft -= 1;
      return sendJSON(res, 202, { status: 'processing' });
    }
    sendJSON(res, 200, {
      status: 'done',
      url: `${this.baseURL()}/video-store/${id}.mp4`,
      thumbnail_url: `${this.baseURL()}/image-store/${v.thumbnail}`,
    });
  }

  serveVideo(res, name) {
    const id = name.replace(/\.mp4$/, '');
    const v = this.state.videos.get(id);
    if (!v) return sendJSON(res, 404, { error: 'no such video' });
    sendBytes(res, 200, 'video/mp4', v.data);
  }

  staticMap(res, query) {
    const size = /^(\d{1,4})x(\d{1,4})$/.exec(query.get('size') || '') || [null, '227', '113'];
    const scale = Math.max(1, Math.min(4, parseInt(query.get('scale') || '1', 10) || 1));
    const w = Math.min(2048, parseInt(size[1], 10) * scale);
    const h = Math.min(2048, parseInt(size[2], 10) * scale);
    sendBytes(res, 200, 'image/png', mapPNG(w, h));
  }
}

module.exports = { Media };
