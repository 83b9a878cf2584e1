// The script of the treatment room's 3-D view ("/root/web/3d.js.gz"), loaded
// async by the view's page beside the main script: draws every room canvas
// of the page once the page is parsed.

import { whenParsed } from './elements/base.js';
import { mountRoomViews } from './elements/room-view.js';

whenParsed(() => mountRoomViews(document));
