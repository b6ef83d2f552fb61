'use strict';
// What the service publishes on the real-time channels when something happens.
//
//   "/user/<id>"                 every event for that user:
//       {"type": "line.create", "subject": <group message>}
//       {"type": "direct_message.create", "subject": <direct message>}
//       {"type": "read_receipt.create", "subject": {"user_id", "message_id", "read_at"}}
//       {"type": "membership.create", "subject": <member>, "group_id"}
//       {"event": "user.typing.start" | "user.typing.stop", "user_id", "group_id"}
//       {"event": "user.typing.start.dm" | "user.typing.stop.dm", "sender_id"}
//   "/group/<id>"                typing: {"type": "typing", "user_id"}
//   "/direct_message/<a>_<b>"    typing: {"type": "typing", "user_id"} and
//                                read receipts: {"type": "read_receipt.create", "subject": {...}}

const { dmKey, nowSeconds } = require('./state');

class Events {
  constructor(state, bayeux) {
    this.state = state;
    this.bayeux = bayeux;
    this.published = []; // { channel, data, at } for assertions; bounded
  }

  publish(channel, data) {
    this.published.push({ channel, data, at: Date.now() });
    if (this.published.length > 5000) this.published.splice(0, this.published.length - 5000);
    return this.bayeux.publish(channel, data);
  }

  groupMessage(group, msg) {
    const data = { type: 'line.create', subject: msg };
    return Promise.all(group.members
      .filter((m) => m.state !== 'removed' && m.state !== 'exited')
      .map((m) => this.publish(`/user/${m.user_id}`, data)));
  }

  directMessage(msg) {
    const data = { type: 'direct_message.create', subject: msg };
    const targets = [...new Set([msg.sender_id, msg.recipient_id])];
    return Promise.all(targets.map((id) => this.publish(`/user/${id}`, data)));
  }

  readReceipt(readerId, otherId, messageId, readAt) {
    const data = { type: 'read_receipt.create', subject: { user_id: readerId, message_id: messageId, read_at: readAt } };
    return Promise.all([
      this.publish(`/direct_message/${dmKey(readerId, otherId)}`, data),
      this.publish(`/user/${otherId}`, data),
    ]);
  }

  membershipAdded(group, members) {
    const jobs = [];
    for (const m of group.members) {
      if (m.state === 'removed' || m.state === 'exited') continue;
      for (const added of members) {
        jobs.push(this.publish(`/user/${m.user_id}`, {
          type: 'membership.create', group_id: group.id, subject: this.state.memberJSON(added),
        }));
      }
    }
    return Promise.all(jobs);
  }

  // Someone types in a group (groupId) or to a partner (otherUserId).
  typing(userId, { groupId, otherUserId, stop = false, conversationChannel = true } = {}) {
    const jobs = [];
    if (groupId) {
      const group = this.state.groups.get(String(groupId));
      if (!group) return Promise.resolve([]);
      if (!stop && conversationChannel) jobs.push(this.publish(`/group/${group.id}`, { type: 'typing', user_id: userId }));
      if (this.state.settings.typing_to_user_channels) {
        for (const m of group.members) {
          if (m.user_id === userId) continue;
          jobs.push(this.publish(`/user/${m.user_id}`, {
            event: stop ? 'user.typing.stop' : 'user.typing.start', user_id: userId, group_id: group.id,
          }));
        }
      }
    } else if (otherUserId) {
      if (!stop && conversationChannel) jobs.push(this.publish(`/direct_message/${dmKey(userId, otherUserId)}`, { type: 'typing', user_id: userId }));
      if (this.state.settings.typing_to_user_channels) {
        jobs.push(this.publish(`/user/${otherUserId}`, { event: stop ? 'user.typing.stop.dm' : 'user.typing.start.dm', sender_id: userId }));
      }
    }
    return Promise.all(jobs);
  }

  // A client published on a conversation channel (faye has already relayed it to that
  // channel's subscribers); the service tells the other participants' user channels too.
  clientPublished(userId, channel, data) {
    if (!data || data.type !== 'typing') return;
    let m = /^\/group\/(.+)$/.exec(channel);
    if (m) { this.typing(userId, { groupId: m[1], conversationChannel: false }); return; }
    m = /^\/direct_message\/([^_]+)_([^_]+)$/.exec(channel);
    if (m) {
      const other = m[1] === userId ? m[2] : m[1];
      this.typing(userId, { otherUserId: other, conversationChannel: false });
    }
  }

  now() {
    return nowSeconds();
  }
}

module.exports = { Events };
