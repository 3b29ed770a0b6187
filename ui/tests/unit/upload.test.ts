import { beforeEach, describe, expect, test } from 'vitest';
import { CHUNK_SIZE, composeDictation, fileToBase64, filesFromTransfer, insertAtCaret, pastedFileName, uploadAttachment, uploadDirectAttachment } from '../../src/shell/upload';
import { installFakeBridge } from '../support/fake-bridge.js';

let fake: ReturnType<typeof installFakeBridge>;

beforeEach(() => {
  fake = installFakeBridge({
    answers: { begin_attachment: 'up1', push_attachment_chunk: null, finish_attachment: null, finish_direct_attachment: null, cancel_attachment: null },
  });
});

const pushedSizes = () => fake.callsOf('push_attachment_chunk').map((c) => atob((c.args as { dataBase64: string }).dataBase64).length);

describe('chunked upload', () => {
  test('a file of 2.5 chunks goes in three pushes, in order, then finishes', async () => {
    const bytes = new Uint8Array(CHUNK_SIZE * 2 + CHUNK_SIZE / 2).map((_, i) => i % 251);
    await uploadAttachment('ns', 'ch', new Blob([bytes], { type: 'image/png' }), 'a.png', null, 'cid');
    expect(fake.calls.map((c) => c.cmd)).toEqual(['begin_attachment', 'push_attachment_chunk', 'push_attachment_chunk', 'push_attachment_chunk', 'finish_attachment']);
    expect(fake.calls[0].args).toEqual({ filename: 'a.png', mime: 'image/png' });
    expect(pushedSizes()).toEqual([CHUNK_SIZE, CHUNK_SIZE, CHUNK_SIZE / 2]);
    const third = atob((fake.callsOf('push_attachment_chunk')[2].args as { dataBase64: string }).dataBase64);
    expect(third.charCodeAt(0)).toBe((CHUNK_SIZE * 2) % 251);
    expect(fake.calls[4].args).toEqual({ namespaceId: 'ns', channelId: 'ch', uploadId: 'up1', text: null, clientId: 'cid' });
  });

  test('a failing push cancels the upload and raises its own error', async () => {
    let pushes = 0;
    fake.answers.push_attachment_chunk = () => (++pushes === 2 ? { error: 'disk full' } : null);
    fake.answers.cancel_attachment = { error: 'cancel failed too' };
    const file = new Blob([new Uint8Array(CHUNK_SIZE * 2 + 1)]);
    await expect(uploadDirectAttachment('acc', file, 'f.bin', 'hi', 'cid')).rejects.toBe('disk full');
    expect(fake.calls.map((c) => c.cmd)).toEqual(['begin_attachment', 'push_attachment_chunk', 'push_attachment_chunk', 'cancel_attachment']);
    expect(fake.calls[0].args).toEqual({ filename: 'f.bin', mime: null });
    expect(fake.calls[3].args).toEqual({ uploadId: 'up1' });
  });

  test('an empty file is begun and finished without a push', async () => {
    await uploadDirectAttachment('acc', new Blob([]), 'e.txt', null, 'cid');
    expect(fake.calls.map((c) => c.cmd)).toEqual(['begin_attachment', 'finish_direct_attachment']);
  });
});

describe('composer text helpers', () => {
  test.each([
    [{ name: '', type: 'image/png' }, 'pasted.png'],
    [{ name: '', type: '' }, 'pasted.bin'],
    [{ name: '', type: 'image/svg+xml' }, 'pasted.svg'],
    [{ name: '', type: 'text' }, 'pasted.bin'],
    [{ name: 'cat.jpg', type: 'image/jpeg' }, 'cat.jpg'],
  ])('%j is named %s', (file, name) => {
    expect(pastedFileName(file)).toBe(name);
  });

  test.each([
    [{ value: 'hello', selectionStart: 2, selectionEnd: 4 }, '😀', { value: 'he😀o', caret: 4 }],
    [{ value: 'hi', selectionStart: null, selectionEnd: null }, '!', { value: 'hi!', caret: 3 }],
  ])('insertAtCaret %#', (field, insert, expected) => {
    expect(insertAtCaret(field, insert)).toEqual(expected);
  });

  test('fileToBase64 has no data-URL prefix', async () => {
    expect(await fileToBase64(new Blob(['hi!']))).toBe('aGkh');
  });

  test('filesFromTransfer reads the item list when the file list is empty, once per file', () => {
    const file = new File(['x'], 'x.png');
    const transfer = {
      files: [] as unknown as FileList,
      items: [
        { kind: 'file', getAsFile: () => file },
        { kind: 'string', getAsFile: () => null },
        { kind: 'file', getAsFile: () => null },
        { kind: 'file', getAsFile: () => file },
      ],
    } as unknown as DataTransfer;
    expect(filesFromTransfer(transfer)).toEqual([file]);
    expect(filesFromTransfer(null)).toEqual([]);
  });

  test.each([
    ['Hello', 'world', '', 'Hello world', 11],
    ['Hello ', 'world', '', 'Hello world', 11],
    ['', 'world', 'again', 'world again', 5],
    ['a', 'b', ' c', 'a b c', 3],
    ['a', '', 'c', 'ac', 1],
    ['', '', '', '', 0],
  ])('dictating %j + %j + %j', (before, words, after, value, caret) => {
    expect(composeDictation(before, words, after)).toEqual({ value, caret });
  });
});
