import { test } from 'node:test';
import assert from 'node:assert/strict';
import { aboutGantry, cameraOf, poseOf, projector, readValues } from '../../src/elements/room-view.js';

test('the pose comes from the data elements, with zeros for what is missing or unreadable', () => {
  const element = (attribute, value) => ({ getAttribute: (name) => (name === 'data-attr' ? attribute : name === attribute ? value : null) });
  const canvas = {
    querySelectorAll: () => [
      element('data-camera_view', 'nozzle_view'),
      element('data-gantry_angle', '45'),
      element('data-table_position', '0.1,0.2,-0.05'),
      element('data-table_rotation', '0,x'),
      element('data-state', ''),
      element('innerText', 'not a value of the view'),
    ],
  };
  const values = readValues(canvas);
  assert.deepEqual(Object.keys(values).sort(), ['camera_view', 'gantry_angle', 'state', 'table_position', 'table_rotation']);
  assert.deepEqual(poseOf(values), {
    camera: 'nozzle_view',
    gantryAngle: 45,
    tablePosition: [0.1, 0.2, -0.05],
    tableRotation: [0, 0, 0],
    beamPosition: [0, 0, 0],
  });
  const empty = poseOf({ camera_view: 'something else', gantry_angle: 'abc' });
  assert.equal(empty.camera, 'gantry_view');
  assert.equal(empty.gantryAngle, 0);
});

test('the beam view looks along the beam at every gantry angle; the patient view does not turn', () => {
  for (const angle of [0, 30, 90, 180, 270]) {
    const pose = poseOf({ camera_view: 'nozzle_view', gantry_angle: String(angle) });
    const project = projector(cameraOf(pose), 800, 600);
    const centre = project([0, 0, 0]);
    assert.ok(Math.abs(centre[0] - 400) < 1e-6 && Math.abs(centre[1] - 300) < 1e-6, `isocentre at ${angle}°`);
    // The beam's path lies on the picture's centre, nearer points first.
    const onBeam = project(aboutGantry([0, 0, 0.5], angle));
    assert.ok(Math.abs(onBeam[0] - 400) < 1e-6 && Math.abs(onBeam[1] - 300) < 1e-6, `beam on the axis at ${angle}°`);
    assert.ok(onBeam[2] < centre[2], 'the beam in front of the isocentre');
  }
  const patient = (angle) => cameraOf(poseOf({ camera_view: 'gantry_view', gantry_angle: String(angle) }));
  assert.deepEqual(patient(0), patient(120));
  assert.notDeepEqual(patient(0).eye, cameraOf(poseOf({ camera_view: 'nozzle_view' })).eye);
  // A point behind the eye is not drawn.
  assert.equal(projector(patient(0), 800, 600)([20, 20, 20]), null);
});
