// The main script of every page: defines the custom elements, which start the
// live-data client as the first IO element appears. Loaded async, it may run
// before the document is parsed; elements defined now upgrade as the parser
// makes them, and those that read their children wait for the parse.

import { XAlert, XButton, XColorPicker, XDateTime, XDigital, XDigitalIcon, XDigitalImage, XInput, XIoLink, XIoSpan, XLog, XProgress, XRangeSlider, XSelect, XSlider, XStateTag, XUpload } from './elements/inputs.js';
import { XDrawerButton, XInboxList, XMarkdown, XSupportButton, XTabs } from './elements/layout.js';
import { mountLogins } from './elements/login.js';
import { XDataSource, mountBarFigures } from './elements/plot.js';
import { mountWorkspaces } from './elements/workspace.js';
import { arrangePage } from './page.js';
import { XTable } from './elements/table.js';
import { XTableFigure, mountTableFigures } from './elements/table-figure.js';
import { XVectorTable, mountBindings } from './elements/vector-table.js';
import { XBrowser } from './elements/browser.js';
import { mountSparkCurves } from './elements/spark.js';
import { whenParsed } from './elements/base.js';
import { mountFancyProgress } from './elements/fancy.js';
import { mountApi } from './api.js';

const elements = {
  'x-input': XInput,
  'x-io-span': XIoSpan,
  'x-state-tag': XStateTag,
  'x-digital': XDigital,
  'x-digital-icon': XDigitalIcon,
  'x-digital-image': XDigitalImage,
  'x-button': XButton,
  'x-select': XSelect,
  'x-slider': XSlider,
  'x-range-slider': XRangeSlider,
  'x-color-picker': XColorPicker,
  'x-alert': XAlert,
  'x-progress': XProgress,
  'x-date-time': XDateTime,
  'x-io-link': XIoLink,
  'x-upload': XUpload,
  'x-log': XLog,
  'x-data-source': XDataSource,
  'x-tabs': XTabs,
  'x-markdown': XMarkdown,
  'x-drawer-button': XDrawerButton,
  'x-support-button': XSupportButton,
  'x-inbox-list': XInboxList,
  'x-table': XTable,
  'x-table-figure': XTableFigure,
  'x-vector-table': XVectorTable,
  'x-browser': XBrowser,
};

mountApi();
mountTableFigures();
mountBindings();

for (const [name, constructor] of Object.entries(elements)) if (!customElements.get(name)) customElements.define(name, constructor);
mountWorkspaces();
mountBarFigures();
whenParsed(() => mountSparkCurves(document));
mountFancyProgress();
arrangePage();
mountLogins();
