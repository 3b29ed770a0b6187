// The main window of a user of many servers, over the fake bridge: each
// server has one text channel of own messages not yet delivered, and the
// first server's channel holds `messages` of them.

import { CH, channelAnswers, ME, NS, pageSetup } from '../tests/page/channel.mjs';

/** The fixed answers and the setup script (text, run before the page's) of `servers` servers. */
export function manyServers(servers, messages) {
  const list = Array.from({ length: servers }, (_, i) => ({
    namespaceId: i === 0 ? NS : `${NS}-${i}`,
    name: `Server ${i}`,
    ownerNodeId: ME.nodeId,
    ownerAccount: ME.accountId,
    createdAt: i,
  }));
  const answers = channelAnswers({
    get_identity: { ...ME, usernameChosen: true },
    list_servers: list,
    list_members: [{ ...ME, role: 'owner' }],
    list_connected_peers: [],
  });
  // Answers that depend on the server asked of are functions, which only the page itself can hold.
  const setup = [
    `window.__textOf = (i) => 'message ' + i + ' of Server 0, a line of a few words';`,
    `(${pageSetup})(${JSON.stringify({ count: messages, texts: {}, authors: [ME.nodeId], extra: [] })});`,
    `window.__QUOR_FAKE__.answers.list_channels = ({ namespaceId }) =>
       [{ id: namespaceId === ${JSON.stringify(NS)} ? ${JSON.stringify(CH)} : namespaceId + '-general', name: 'general', kind: 'text', position: 0 }];`,
    `window.__QUOR_FAKE__.answers.message_deliveries = ({ namespaceId }) => namespaceId !== ${JSON.stringify(NS)} ? [] :
       Array.from({ length: ${messages} }, (_, i) => ({ messageId: 'm' + i, namespaceId, devices: [], onHost: false, hosted: false }));`,
    "localStorage.setItem('quor.animated-emoji', 'off');",
  ].join('\n');
  return [answers, setup];
}
