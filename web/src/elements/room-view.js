// The 3-D view of a treatment room, drawn on a canvas with its 2-D context.
// The page puts one data element per value of the view into the canvas
// (fallback content, never shown): "data-attr" names the attribute that
// holds the value, "data-<name>" with the IO's name. The live binding of the
// page keeps those attributes current; the view reads them on every drawing.
//
// The room in metres, the isocentre at the origin: x across the couch, y
// along it (the patient's head towards -y), z up. The gantry turns about
// the y axis; at angle 0 the nozzle stands above the isocentre. The couch
// stands at table_position and is turned by table_rotation (degrees about
// x, y and z); the beam ends at the isocentre moved by beam_position.
//
// Two cameras, chosen by camera_view: "gantry_view" ("Patient") looks at the
// room from beside the couch; "nozzle_view" ("Beam") looks from the beam's
// source along the beam, turning with the gantry, without the gantry's arm.

const DEG = Math.PI / 180;
// The distance of the nozzle's mouth from the isocentre.
const NOZZLE_MOUTH = 1.45;

// --- values ----------------------------------------------------------------------

function numbers(text, length) {
  const values = String(text ?? '')
    .split(',')
    .map((entry) => Number.parseFloat(entry));
  return Array.from({ length }, (_, i) => (Number.isFinite(values[i]) ? values[i] : 0));
}

// The values of the canvas's data elements, by IO name.
export function readValues(canvas) {
  const values = {};
  for (const element of canvas.querySelectorAll('[data-attr]')) {
    const attribute = element.getAttribute('data-attr');
    if (!attribute?.startsWith('data-')) continue;
    values[attribute.slice(5)] = element.getAttribute(attribute) ?? '';
  }
  return values;
}

// What the drawing needs of the values.
export function poseOf(values) {
  const angle = Number.parseFloat(values.gantry_angle);
  return {
    camera: values.camera_view === 'nozzle_view' ? 'nozzle_view' : 'gantry_view',
    gantryAngle: Number.isFinite(angle) ? angle : 0,
    tablePosition: numbers(values.table_position, 3),
    tableRotation: numbers(values.table_rotation, 3),
    beamPosition: numbers(values.beam_position, 3),
  };
}

// --- geometry ----------------------------------------------------------------------

const sub = (a, b) => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const add = (a, b) => [a[0] + b[0], a[1] + b[1], a[2] + b[2]];
const scale = (a, s) => [a[0] * s, a[1] * s, a[2] * s];
const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
const unit = (a) => scale(a, 1 / (Math.hypot(...a) || 1));

// A point turned by the gantry angle about the y axis.
export function aboutGantry([x, y, z], degrees) {
  const a = degrees * DEG;
  return [x * Math.cos(a) + z * Math.sin(a), y, -x * Math.sin(a) + z * Math.cos(a)];
}

// A point turned by [about x, about y, about z] degrees (z first, then y, then x).
function rotate([x, y, z], [rx, ry, rz]) {
  const [cx, sx, cy, sy, cz, sz] = [Math.cos(rx * DEG), Math.sin(rx * DEG), Math.cos(ry * DEG), Math.sin(ry * DEG), Math.cos(rz * DEG), Math.sin(rz * DEG)];
  [x, y] = [x * cz - y * sz, x * sz + y * cz];
  [x, z] = [x * cy + z * sy, -x * sy + z * cy];
  [y, z] = [y * cx - z * sx, y * sx + z * cx];
  return [x, y, z];
}

export function cameraOf(pose) {
  if (pose.camera === 'nozzle_view') {
    // From the beam's source, on its axis behind the nozzle; the couch's axis
    // points up the picture.
    return { eye: aboutGantry([0, 0, 3.2], pose.gantryAngle), target: [0, 0, 0], up: [0, -1, 0], fov: 45 };
  }
  return { eye: [6.2, 4.6, 3.4], target: [0, 0.2, 0], up: [0, 0, 1], fov: 50 };
}

// The projection of a camera onto a picture of width × height pixels: a
// function from a room point to [x, y, depth], null behind the eye.
export function projector(camera, width, height) {
  const forward = unit(sub(camera.target, camera.eye));
  const right = unit(cross(forward, camera.up));
  const up = cross(right, forward);
  const focal = height / 2 / Math.tan((camera.fov * DEG) / 2);
  return (point) => {
    const d = sub(point, camera.eye);
    const depth = dot(d, forward);
    if (depth <= 0.05) return null;
    return [width / 2 + (dot(d, right) * focal) / depth, height / 2 - (dot(d, up) * focal) / depth, depth];
  };
}

// --- the room --------------------------------------------------------------------------

// The corners of a box of size [w, l, h] around a centre, turned, then moved.
function box(size, centre, rotation = [0, 0, 0], offset = [0, 0, 0]) {
  const [w, l, h] = size.map((s) => s / 2);
  const corners = [];
  for (const z of [-h, h]) for (const [x, y] of [[-w, -l], [w, -l], [w, l], [-w, l]]) corners.push(add(rotate(add([x, y, z], centre), rotation), offset));
  return corners;
}
const BOX_FACES = [[0, 1, 2, 3], [4, 5, 6, 7], [0, 1, 5, 4], [1, 2, 6, 5], [2, 3, 7, 6], [3, 0, 4, 7]];

// The solids and lines of the room for a pose, each with its colour.
export function sceneOf(pose) {
  const faces = [];
  const lines = [];
  const solid = (corners, fill) => {
    for (const face of BOX_FACES) faces.push({ points: face.map((i) => corners[i]), fill });
  };
  // The floor grid.
  for (let i = -3; i <= 3; ++i) {
    lines.push({ points: [[i, -4, -1.2], [i, 4, -1.2]], stroke: 'rgba(171, 179, 191, 0.18)', width: 1 });
    lines.push({ points: [[-3, i, -1.2], [3, i, -1.2]], stroke: 'rgba(171, 179, 191, 0.18)', width: 1 });
  }
  // The gantry: its ring at the couch's foot end, its arm and nozzle; not
  // drawn from the beam's side, which looks out of the nozzle.
  const ring = [];
  for (let a = 0; a <= 360; a += 6) ring.push(aboutGantry([0, 1.2, 2.3], a));
  lines.push({ points: ring, stroke: '#738091', width: 6 });
  if (pose.camera !== 'nozzle_view') {
    solid(box([0.5, 1.3, 0.3], [0, 0.55, 2.3]).map((p) => aboutGantry(p, pose.gantryAngle)), '#5f6b7c');
    solid(box([0.3, 0.3, 0.7], [0, 0, NOZZLE_MOUTH + 0.35]).map((p) => aboutGantry(p, pose.gantryAngle)), '#8f99a8');
  }
  // The couch and the patient on it, at the table's pose.
  const offset = pose.tablePosition;
  solid(box([0.1, 0.1, 1.0], [0, 0.6, -0.75], pose.tableRotation, [offset[0], offset[1], 0]), '#404854');
  solid(box([0.6, 2.2, 0.08], [0, 0.1, -0.2], pose.tableRotation, offset), '#abb3bf');
  solid(box([0.36, 1.6, 0.18], [0, 0.05, -0.05], pose.tableRotation, offset), '#d69f7e');
  solid(box([0.2, 0.22, 0.2], [0, -0.9, -0.03], pose.tableRotation, offset), '#d69f7e');
  // The beam, from the nozzle's mouth to the isocentre moved by the beam position.
  const nozzle = aboutGantry([0, 0, NOZZLE_MOUTH], pose.gantryAngle);
  const spot = pose.beamPosition;
  lines.push({ points: [nozzle, spot], stroke: '#4c90f0', width: 3, beam: true });
  lines.push({ points: [add(spot, [-0.15, 0, 0]), add(spot, [0.15, 0, 0])], stroke: '#ff7373', width: 2, beam: true });
  lines.push({ points: [add(spot, [0, -0.15, 0]), add(spot, [0, 0.15, 0])], stroke: '#ff7373', width: 2, beam: true });
  return { faces, lines };
}

// --- drawing ----------------------------------------------------------------------------

const LABELS = { gantry_view: 'Patient', nozzle_view: 'Beam' };

function shade(fill, light) {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(fill);
  if (!m) return fill;
  const c = [m[1], m[2], m[3]].map((h) => Math.round(Number.parseInt(h, 16) * light));
  return `rgb(${c.join(', ')})`;
}

// Draws the room for a pose onto a 2-D context of width × height pixels.
export function drawRoom(context, width, height, pose) {
  const project = projector(cameraOf(pose), width, height);
  context.fillStyle = '#1c2127';
  context.fillRect(0, 0, width, height);
  const { faces, lines } = sceneOf(pose);
  context.lineCap = 'round';
  for (const line of lines.filter((l) => !l.beam)) strokeLine(context, project, line);
  // Far faces first, so the near ones cover them.
  const drawn = faces
    .map((face) => ({ face, projected: face.points.map(project) }))
    .filter(({ projected }) => projected.every(Boolean))
    .map((entry) => ({ ...entry, depth: entry.projected.reduce((s, p) => s + p[2], 0) / entry.projected.length }))
    .sort((a, b) => b.depth - a.depth);
  for (const { face, projected } of drawn) {
    const [a, b, c] = projected;
    // Faces turned towards the top of the picture a little lighter.
    const slope = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    context.beginPath();
    projected.forEach(([x, y], i) => (i ? context.lineTo(x, y) : context.moveTo(x, y)));
    context.closePath();
    context.fillStyle = shade(face.fill, slope > 0 ? 1 : 0.78);
    context.fill();
    context.strokeStyle = 'rgba(28, 33, 39, 0.6)';
    context.lineWidth = 1;
    context.stroke();
  }
  for (const line of lines.filter((l) => l.beam)) strokeLine(context, project, line);
  context.fillStyle = 'rgba(246, 247, 249, 0.85)';
  context.font = '13px sans-serif';
  const row = (text, i) => context.fillText(text, 16, 26 + i * 18);
  row(`Camera: ${LABELS[pose.camera]}`, 0);
  row(`Gantry angle: ${pose.gantryAngle.toFixed(1)}°`, 1);
  row(`Table: ${pose.tablePosition.map((v) => v.toFixed(3)).join(', ')} m`, 2);
  row(`Table rotation: ${pose.tableRotation.map((v) => v.toFixed(1)).join(', ')}°`, 3);
  row(`Beam: ${pose.beamPosition.map((v) => v.toFixed(3)).join(', ')} m`, 4);
}

function strokeLine(context, project, line) {
  const points = line.points.map(project);
  if (points.some((p) => !p)) return;
  context.beginPath();
  points.forEach(([x, y], i) => (i ? context.lineTo(x, y) : context.moveTo(x, y)));
  context.strokeStyle = line.stroke;
  context.lineWidth = line.width;
  context.stroke();
}

// --- the canvas on the page -----------------------------------------------------------------

// Draws the canvas's room at its shown size, at once.
export function drawCanvas(canvas) {
  const ratio = globalThis.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
  const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  const context = canvas.getContext('2d');
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  const pose = poseOf(readValues(canvas));
  drawRoom(context, width / ratio, height / ratio, pose);
  canvas.dataset.drawnCamera = pose.camera;
  canvas.dataset.draws = String(Number(canvas.dataset.draws ?? 0) + 1);
}

// Every room canvas of the page: drawn now, again in the next frame after
// one of its values changes, and when it changes size.
export function mountRoomViews(root = document) {
  for (const canvas of root.querySelectorAll('canvas')) {
    if (canvas.roomMounted || !canvas.querySelector('[data-attr="data-camera_view"]')) continue;
    canvas.roomMounted = true;
    // The flex layout gives the canvas its height; its own drawing size must
    // not feed back into it.
    canvas.style.flexBasis = '0';
    canvas.style.minHeight = '0';
    canvas.style.display = 'block';
    let pending = 0;
    const soon = () => {
      if (!pending) pending = requestAnimationFrame(() => ((pending = 0), drawCanvas(canvas)));
    };
    // Only the data elements' changes: the drawing itself sets the canvas's own attributes.
    new MutationObserver((records) => records.some((r) => r.target !== canvas) && soon()).observe(canvas, { attributes: true, subtree: true });
    new ResizeObserver(soon).observe(canvas);
    drawCanvas(canvas);
  }
}
