// The model hub and the hosts it sends large files from (for the page's
// content security policy).

export const HUB_ORIGINS = ['https://huggingface.co', 'https://*.huggingface.co', 'https://*.hf.co'];
