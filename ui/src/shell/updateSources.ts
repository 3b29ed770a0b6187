// Where the page looks for releases: the hosts of the update manifests (whose
// full addresses the native side gives) and the product's public release list.

export const MANIFEST_ORIGINS = ['https://download.quor.chat', 'https://raw.githubusercontent.com'];
/** The release list of the product's project, 20 entries a page. */
export const RELEASE_LIST_URL = 'https://api.github.com/repos/quor-chat/quor/releases?per_page=20';
