// What the page says, in one place and in plain words: the people who open a link need not
// know what a relay, a key or a MiB is. The precise terms live in the "How it works" section.

export const TEXT = {
  insecureTitle: 'This page cannot lock or unlock anything here',
  insecure: 'It was loaded over a connection that is not protected (its address starts with ' +
      '"http://"), and browsers let a page lock or unlock files only over a protected one.',
  noCrypto: 'This browser cannot lock or unlock files. Use a current version of Firefox, ' +
      'Chrome, Edge or Safari.',
  stillWaiting: 'Nothing was opened: it is still waiting.',
  linkSecurely: 'Open the link with "https://" in place of "http://", ask the sender for such ' +
      'a link, or open it with the tavrin program: tavrin get -link -',
  openSecurely: 'Open this page with "https://" at the start of its address.',
  cutLinkTitle: 'This link is not complete',
  cutLink: 'Part of the link was lost, probably when it was copied. Nothing was opened: it is ' +
      'still waiting. Copy the whole link again, or ask the sender to send it again.',
  gone: 'There is nothing here to open. It was already opened, or nobody opened it in time and ' +
      'it was deleted. Ask the sender to send it again.',
  damaged: 'It could not be unlocked: the link is not the one it was sent with, or it was ' +
      'damaged on the way. This attempt used it up, so it is gone now: ask the sender to send ' +
      'it again.',
  unreachable: 'The site cannot be reached. Check your connection and try again: nothing was lost.',
  busy: 'The site is busy. Wait a minute and try again: nothing was lost.',
  failedOpen: status => `The site could not hand it out just now (error ${status}). Try again ` +
      'in a moment: nothing was lost.',
  replyTooBig: 'What came back is far larger than anything sent here, so it was not opened. ' +
      'It is used up: ask the sender to send it again.',
  badId: 'That is not a drop ID. An ID has 36 characters, such as ' +
      '5f0c1a2b-0c4d-4e5f-8a9b-0c1d2e3f4a5b.',
  badKey: 'That is not a drop key. A key has 44 characters and ends with "=".',
  tooBig: limit => `This is too large: the most you can send here is ${formatSize(limit)}.`,
  siteTooBig: 'The site refused it as too large.',
  siteFull: 'The site has no room for it right now. Try again later.',
  failedSend: status => `The site could not take it (error ${status}). Try again in a moment.`,
  oddId: 'The site answered with something that is not a drop ID.',
  nothingToSend: 'Choose a file or type a message first.',
  fileAndText: 'Send either the file or the message: clear one of them first.',
  unreadable: 'The file could not be read.',
  cancelled: 'Sending was cancelled. Nothing was sent.',
  replacing: 'You have not saved what you opened, and it cannot be opened again. Leave it and ' +
      'open the new one?',
};

// Sizes as people see them on their own computers: 1024 bytes to a KB.
export function formatSize(bytes) {
  if (bytes < 1024) return bytes === 1 ? '1 byte' : `${bytes} bytes`;
  const [value, unit] = bytes < 1024 * 1024 ? [bytes / 1024, 'KB'] : [bytes / 1024 / 1024, 'MB'];
  return `${value.toFixed(1).replace(/\.0$/, '')} ${unit}`;
}

const UNITS = [[86400, 'day'], [3600, 'hour'], [60, 'minute'], [1, 'second']];

// "10 minutes", "1 hour", "7 days", "36 hours": the largest unit that divides the time.
export function formatLifetime(seconds) {
  const [size, unit] = UNITS.find(([size]) => seconds % size === 0);
  const count = seconds / size;
  return `${count} ${unit}${count === 1 ? '' : 's'}`;
}

// A moment in the reader's own time zone and language, to the minute.
export function formatMoment(date) {
  return date.toLocaleString(undefined, {
    weekday: 'short',
    day: 'numeric',
    month: 'short',
    hour: '2-digit',
    minute: '2-digit',
  });
}
