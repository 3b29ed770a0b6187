// The emoji picker's data: the published English emoji data set, shipped
// unchanged as one of the page's own files under /assets/.

import emojiData from 'emoji-picker-element-data/en/emojibase/data.json?url';

export default emojiData;
