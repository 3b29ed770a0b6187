// The window's role, read from the query string the shell opens the page with.

export type WindowRole =
  | { kind: 'main' }
  | { kind: 'friends' }
  | { kind: 'chat'; account: string }
  | { kind: 'channel'; server: string; channel: string; join: boolean }
  | { kind: 'lens' }
  | { kind: 'overlay' };

export function readRole(search: string): WindowRole {
  const query = new URLSearchParams(search);
  switch (query.get('window')) {
    case 'friends':
      return { kind: 'friends' };
    case 'lens':
      return { kind: 'lens' };
    case 'overlay':
      return { kind: 'overlay' };
    case 'chat': {
      // A chat window without a friend has nothing to show: treat it as main.
      const account = query.get('account');
      return account ? { kind: 'chat', account } : { kind: 'main' };
    }
    case 'channel': {
      const server = query.get('server');
      const channel = query.get('channel');
      if (!server || !channel) return { kind: 'main' };
      return { kind: 'channel', server, channel, join: query.get('join') === '1' };
    }
    default:
      return { kind: 'main' };
  }
}
