// Web links in message text: cut out as pieces so views draw them as anchors
// (peer text is never markup), with the punctuation that closes a sentence
// left outside the link.

export interface TextPiece {
  text: string;
  isLink: boolean;
}

const LINK = /https?:\/\/\S+/g;
const TRAILING = new Set(['.', ',', ';', ':', '!', '?', ')', ']', '}', "'", '"', '«', '»']);

/** The link without the punctuation that ends the sentence around it. */
function trimLink(link: string): string {
  let end = link.length;
  while (end > 0) {
    const last = link[end - 1];
    const kept = link.slice(0, end);
    if (last === ')' && kept.includes('(')) break;
    if (last === ']' && kept.includes('[')) break;
    if (!TRAILING.has(last)) break;
    end -= 1;
  }
  return link.slice(0, end);
}

export function splitLinks(text: string): TextPiece[] {
  const pieces: TextPiece[] = [];
  const plain = (part: string) => {
    if (part) pieces.push({ text: part, isLink: false });
  };
  let cursor = 0;
  for (const match of text.matchAll(LINK)) {
    const start = match.index ?? 0;
    const link = trimLink(match[0]);
    plain(text.slice(cursor, start));
    if (link) pieces.push({ text: link, isLink: true });
    cursor = start + link.length;
  }
  plain(text.slice(cursor));
  return pieces;
}

/** The distinct links of a text, in order of appearance. */
export function linksIn(text: string): string[] {
  return [...new Set(splitLinks(text).filter((p) => p.isLink).map((p) => p.text))];
}
